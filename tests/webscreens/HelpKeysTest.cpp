// Help's "Using the keyboard" names the keys the screens answer, in each
// language, in that language's words for them.
#include "TestMain.h"

#include "util/Resources.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

namespace {

// The items of the page's key list, as a reader sees them.
QStringList keyItems(const QString &language)
{
    // The copy is chosen by the language passed in, not by the program's current language, so one
    // run can read all four. A page that does not open gives an empty list, which the tests below
    // must treat as a failure.
    QFile file(Resources::localizedPath(QStringLiteral("support-page.html"), language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString page = QString::fromUtf8(file.readAll());
    // The capture is lazy and ends at the first closing ul tag, so a list nested inside the key
    // list would cut it short. The dot has to match line breaks because the list may span several
    // lines.
    static const QRegularExpression list(QStringLiteral("<ul id=\"keys\">(.*?)</ul>"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression item(QStringLiteral("<li>(.*?)</li>"), QRegularExpression::DotMatchesEverythingOption);
    QStringList items;
    // Without a key list captured(1) is empty, the item pattern then matches nothing, and the
    // result is an empty list, as for a page that does not open.
    auto it = item.globalMatch(list.match(page).captured(1));
    while (it.hasNext()) {
        // QTextDocument drops the tags and decodes entities, so a key marked up in pieces, such as
        // <b>Ctrl</b>+F, reads "Ctrl+F". simplified() then turns a line wrapped in the source into
        // single spaces, so words match across the wrap.
        QTextDocument text;
        text.setHtml(it.next().captured(1));
        items << text.toPlainText().simplified();
    }
    return items;
}

} // namespace

class HelpKeysTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row: one item must name the place and each of its keys.
    void everyKeyIsListed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("words");
        struct Row
        {
            const char *what;
            QStringList en, de, fr, es;
        };
        // The words are looked for as parts of an item, without regard to case: "search" also
        // finds "Search". A key added here needs its name in all four languages, in the order en,
        // de, fr, es.
        const QList<Row> rows{
            {"tile menu", {"bookshelf", "Menu key", "Shift+F10"}, {"Bücherregal", "Menütaste", "Umschalt+F10"},
             {"bibliothèque", "touche Menu", "Maj+F10"}, {"estantería", "tecla de menú", "Mayús+F10"}},
            {"search", {"Ctrl+F", "search"}, {"Strg+F", "Suchfeld"}, {"Ctrl+F", "recherche"}, {"Ctrl+F", "búsqueda"}},
            {"notifications", {"notifications", "↑", "↓", "Home", "End", "Return", "Space"},
             {"Benachrichtigungen", "↑", "↓", "Pos1", "Ende", "Eingabetaste", "Leertaste"},
             {"notifications", "↑", "↓", "Début", "Fin", "Entrée", "Espace"},
             {"notificaciones", "↑", "↓", "Inicio", "Fin", "Intro", "barra espaciadora"}},
            {"user menu", {"user menu", "↑", "↓", "Home", "End"}, {"Benutzermenü", "↑", "↓", "Pos1", "Ende"},
             {"menu utilisateur", "↑", "↓", "Début", "Fin"}, {"menú de usuario", "↑", "↓", "Inicio", "Fin"}},
            {"picture chooser", {"choose a picture", "↑", "↓", "Home", "End"}, {"Auswählen eines Bildes", "↑", "↓", "Pos1", "Ende"},
             {"choisir une image", "↑", "↓", "Début", "Fin"}, {"elegir una imagen", "↑", "↓", "Inicio", "Fin"}},
            {"pages", {"Page Down", "Page Up", "Ctrl+A", "Ctrl+W"}, {"Bild ab", "Bild auf", "Strg+A", "Strg+W"},
             {"Page suivante", "Page précédente", "Ctrl+A", "Ctrl+W"}, {"Av Pág", "Re Pág", "Ctrl+A", "Ctrl+W"}},
            {"reading aloud", {"screen reader", "↓", "↑", "Page Down"}, {"Bildschirmleser", "↓", "↑", "Bild ab"},
             {"lecteur d'écran", "↓", "↑", "Page suivante"}, {"lector de pantalla", "↓", "↑", "Av Pág"}},
            {"focus", {"Shift+Tab", "Return", "Space"}, {"Umschalt+Tab", "Eingabetaste", "Leertaste"}, {"Maj+Tab", "Entrée", "Espace"},
             {"Mayús+Tab", "Intro", "barra espaciadora"}},
            {"escape", {"Esc", "window"}, {"Esc", "Fenster"}, {"Échap", "fenêtre"}, {"Esc", "ventana"}},
            {"quit", {"Ctrl+Q"}, {"Strg+Q"}, {"Ctrl+Q"}, {"Ctrl+Q"}},
        };
        for (const Row &row : rows) {
            // Ten rows in four languages make 40 data rows, with tags such as "de tile menu", so a
            // failure names both the language and the place.
            QTest::addRow("en %s", row.what) << "en" << row.en;
            QTest::addRow("de %s", row.what) << "de" << row.de;
            QTest::addRow("fr %s", row.what) << "fr" << row.fr;
            QTest::addRow("es %s", row.what) << "es" << row.es;
        }
    }

    void everyKeyIsListed()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, words);
        const QStringList items = keyItems(language);
        // any_of over an empty list is false and would fail below anyway; checking first reports a
        // missing page or list by its language instead of as a missing key.
        QVERIFY2(!items.isEmpty(), qPrintable(language));
        // The words must all stand in the same item. The user menu and the picture chooser share
        // ↑, ↓, Home and End, so only the place's name ties the keys to the right one.
        const bool named = std::any_of(items.cbegin(), items.cend(), [&words](const QString &item) {
            return std::all_of(words.cbegin(), words.cend(), [&item](const QString &word) { return item.contains(word, Qt::CaseInsensitive); });
        });
        QVERIFY2(named, qPrintable(words.join(u' ') + QStringLiteral("\n") + items.join(u'\n')));
    }

    // The user menu opens from the name in the header, the picture chooser
    // from the picture: each is named beside its menu.
    void menusByWhatOpensThem_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("phrases");
        QTest::newRow("en") << "en"
                            << QStringList{"user menu (your name in the header)",
                                           "choose a picture (your picture in the header)"};
        // The phrases are compared exactly, case included. The French ones hold the typographic
        // apostrophe U+2019, so a page with a plain one there fails.
        QTest::newRow("de") << "de"
                            << QStringList{"Benutzermen\u00fc (Ihr Name in der Kopfzeile)",
                                           "Ausw\u00e4hlen eines Bildes (Ihr Bild in der Kopfzeile)"};
        QTest::newRow("fr") << "fr"
                            << QStringList{"menu utilisateur (votre nom dans l\u2019en-t\u00eate)",
                                           "choisir une image (votre image dans l\u2019en-t\u00eate)"};
        QTest::newRow("es") << "es"
                            << QStringList{"men\u00fa de usuario (su nombre en la cabecera)",
                                           "elegir una imagen (su imagen en la cabecera)"};
    }

    void menusByWhatOpensThem()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, phrases);
        // Items hold no line breaks after simplified(), so joining them with one keeps a phrase
        // from matching across two items. An empty list gives an empty text, and the first phrase
        // fails.
        const QString keys = keyItems(language).join(u'\n');
        for (const QString &phrase : phrases)
            QVERIFY2(keys.contains(phrase), qPrintable(phrase + QStringLiteral("\n") + keys));
    }

    // The four pages say the same: as many items in each language.
    void everyLanguageListsAsMany()
    {
        const qsizetype english = keyItems(QStringLiteral("en")).size();
        // Without this, four unreadable pages would compare as 0 and 0 and pass.
        QVERIFY(english > 0);
        // Only the number of items is compared here; what they say is checked by everyKeyIsListed.
        for (const char *language : {"de", "fr", "es"})
            QCOMPARE(keyItems(QString::fromLatin1(language)).size(), english);
    }
};

TAVRIX_TEST(HelpKeysTest)
#include "HelpKeysTest.moc"
