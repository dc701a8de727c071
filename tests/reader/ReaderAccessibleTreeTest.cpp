// The book as a screen reader meets it, read through Qt's accessibility
// tree of the real reader window with the demo book, in each language of
// the page: the page's text is there, every control the keyboard reaches
// has a name in that language (never a label key or a symbol alone), and
// each Tab through the book announces what it reached by name.
#include "../webscreens/WebScreensFixture.h"
#include "DemoBook.h"
#include "TestFiles.h"
#include "AccessibleWalk.h"
#include "TestMain.h"
#include "WebAccessibleTree.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QAccessible>
#include <QWebEngineView>

using namespace webtest;

namespace {

// The page's label keys: a control named by one was never given its text.
const QStringList kReaderLabelKeys = {
    QStringLiteral("close"), QStringLiteral("contents"), QStringLiteral("notes"), QStringLiteral("readAloud"),
    QStringLiteral("record"), QStringLiteral("attach"), QStringLiteral("previous"), QStringLiteral("next"),
    QStringLiteral("highlight"), QStringLiteral("addNote"), QStringLiteral("cancel"), QStringLiteral("save"),
    QStringLiteral("remove"), QStringLiteral("recordAnswer"), QStringLiteral("submit"), QStringLiteral("noteText"),
    QStringLiteral("noteMarker"), QStringLiteral("noteEntry"), QStringLiteral("noteEntryAlone"), QStringLiteral("removeNote"),
    QStringLiteral("lastPage"), QStringLiteral("noteSaved")};

} // namespace

class ReaderAccessibleTreeTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }
    webtest::ScriptAnswer js(const QString &script) { return evaluate(page(), script); }
    QList<webaccess::Node> tree() const { return reader ? webaccess::pageNodes(reader->webViewReader) : QList<webaccess::Node>(); }

    bool openReader(const QString &language)
    {
        host = f.showHost();
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *launch = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !launch)
            return false;
        // The screen reader is on before the book opens, as it is for its user.
        webaccess::announceScreenReader();
        QUrl url = demoBookLaunchURL(data());
        url.setFragment(url.fragment(QUrl::FullyDecoded).replace(QStringLiteral("lang=en"), QStringLiteral("lang=") + language));
        launch->setOrillaLaunchURL(url);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([this] { return reader && js(QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready"); },
                               kEngineWaitMs);
    }

    // Waits until the tree holds `text` (the engine sends it after layout).
    bool treeReads(const QString &text)
    {
        return QTest::qWaitFor([&] { return webaccess::readableText(tree()).contains(text); }, kEngineWaitMs);
    }

    QString dump() const { return webaccess::describe(tree()); }

private slots:
    void initTestCase()
    {
        f.start();
        const QString laidOut = layOutDemoBook();
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        store()->setReaderDataSync({{}, [](std::function<void(bool)> completion) { completion(true); }});
    }

    void init()
    {
        f.reset();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
    }

    // The book's first page is read from the tree: its title, its text and
    // its picture's description; the tools and the pager are named in the
    // page's language, and no control the keyboard reaches is nameless.
    void theBookIsReadInItsLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QString>("pageNumber");
        QTest::newRow("en") << "en" << QStringList{"Close", "Contents", "Notes", "Read aloud", "Next \u203a"} << "Page 1 of 5";
        QTest::newRow("de") << "de" << QStringList{"Schlie\u00dfen", "Inhalt", "Notizen", "Vorlesen", "Weiter \u203a"}
                            << "Seite 1 von 5";
        QTest::newRow("fr") << "fr" << QStringList{"Fermer", "Sommaire", "Notes", "Lire \u00e0 voix haute", "Suivante \u203a"}
                            << "Page 1 sur 5";
        QTest::newRow("es") << "es" << QStringList{"Cerrar", "\u00cdndice", "Notas", "Leer en voz alta", "Siguiente \u203a"}
                            << "P\u00e1gina 1 de 5";
    }

    void theBookIsReadInItsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, controls);
        QFETCH(QString, pageNumber);
        QVERIFY(openReader(language));
        QVERIFY2(treeReads(QStringLiteral("Twice a day the sea pulls back from the shore.")), qPrintable(dump()));
        QVERIFY2(webaccess::hasDocument(tree()), qPrintable(dump()));
        QVERIFY2(treeReads(pageNumber), qPrintable(dump()));
        const QList<webaccess::Node> nodes = tree();
        const QString text = webaccess::readableText(nodes);
        QVERIFY2(text.contains(QStringLiteral("The Tide Pool")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Rocks and a pool of sea water at low tide")), qPrintable(text));
        const QStringList names = webaccess::controlNames(nodes);
        for (const QString &control : controls)
            QVERIFY2(names.contains(control), qPrintable(control + QStringLiteral(" is not among: ") + names.join(QStringLiteral(" | "))));
        const QStringList nameless = webaccess::namelessControls(nodes, kReaderLabelKeys);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u'\n') + QStringLiteral("\n---\n") + dump()));
        // The window around the page, as the walk of every screen reads it.
        const QList<AccessibleProblem> problems = accessibleProblems(reader, kReaderLabelKeys);
        QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
    }

    // A note being written and a note kept on the page: the editor's text
    // field says what it is for, and the marker left in the text is named
    // by the word and the note, not by its pencil sign.
    void notesAreNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remove");
        QTest::newRow("en") << "en" << "Note" << "Note: Tides twice a day" << "Note: Tides twice a day, on \u201cTwice\u201d, The Tide Pool"
                            << "Delete note: Tides twice a day";
        QTest::newRow("de") << "de" << "Notiz" << "Notiz: Tides twice a day"
                            << "Notiz: Tides twice a day, zu \u201eTwice\u201c, The Tide Pool" << "Notiz l\u00f6schen: Tides twice a day";
        QTest::newRow("fr") << "fr" << "Note" << "Note\u00a0: Tides twice a day"
                            << "Note\u00a0: Tides twice a day, sur \u00ab\u00a0Twice\u00a0\u00bb, The Tide Pool"
                            << "Supprimer la note\u00a0: Tides twice a day";
        QTest::newRow("es") << "es" << "Nota" << "Nota: Tides twice a day" << "Nota: Tides twice a day, sobre \u00abTwice\u00bb, The Tide Pool"
                            << "Eliminar nota: Tides twice a day";
    }

    void notesAreNamed()
    {
        QFETCH(QString, language);
        QFETCH(QString, field);
        QFETCH(QString, marker);
        QFETCH(QString, entry);
        QFETCH(QString, remove);
        QVERIFY(openReader(language));
        QVERIFY(treeReads(QStringLiteral("Twice a day")));
        QCOMPARE(js(QStringLiteral("orillaTest.select(1, 0, 5)")).toString(), QStringLiteral("Twice"));
        js(QStringLiteral("orillaTest.command('note'); 1"));
        QVERIFY(QTest::qWaitFor([this] { return js(QStringLiteral("!document.getElementById('note-editor').hidden")).toBool(); },
                                kEngineWaitMs));
        QVERIFY2(QTest::qWaitFor([&] { return webaccess::controlNames(tree()).contains(field); }, kEngineWaitMs),
                 qPrintable(dump()));
        js(QStringLiteral("document.getElementById('note-text').value = 'Tides twice a day';"
                          "document.getElementById('note-editor').requestSubmit(); 1"));
        QVERIFY2(QTest::qWaitFor([&] { return webaccess::controlNames(tree()).contains(marker); }, kEngineWaitMs),
                 qPrintable(dump()));
        // In the notes, the entry is the note, its quote and its page, and
        // Delete says which note it deletes.
        js(QStringLiteral("orillaTest.command('notes'); 1"));
        QVERIFY2(QTest::qWaitFor([&] {
            const QStringList names = webaccess::controlNames(tree());
            return names.contains(entry) && names.contains(remove);
        }, kEngineWaitMs), qPrintable(webaccess::controlNames(tree()).join(QStringLiteral(" | "))));
        const QStringList nameless = webaccess::namelessControls(tree(), kReaderLabelKeys);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u'\n')));
    }

    // Every page of the book, with both panels open and a note kept: no
    // control on any of them is nameless or named by a label key.
    void everyPageAndPanelIsNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("de") << "de";
    }

    void everyPageAndPanelIsNamed()
    {
        QFETCH(QString, language);
        QVERIFY(openReader(language));
        QVERIFY(treeReads(QStringLiteral("Twice a day")));
        QCOMPARE(js(QStringLiteral("orillaTest.select(1, 0, 5)")).toString(), QStringLiteral("Twice"));
        js(QStringLiteral("orillaTest.command('note'); 1"));
        QVERIFY(QTest::qWaitFor([this] { return js(QStringLiteral("!document.getElementById('note-editor').hidden")).toBool(); },
                                kEngineWaitMs));
        js(QStringLiteral("document.getElementById('note-text').value = 'Sea';"
                          "document.getElementById('note-editor').requestSubmit(); 1"));
        QVERIFY(QTest::qWaitFor([this] { return js(QStringLiteral("orillaTest.state().annotations")).toInt() >= 1; }, kEngineWaitMs));
        js(QStringLiteral("orillaTest.command('contents'); orillaTest.command('notes'); 1"));
        // A recording of every page, as the reader window lists them.
        js(QStringLiteral("orillaRecordingsReply(JSON.stringify({audio: {pageLevelResponseSOList: "
                          "['cover', 'tides', 'animals', 'visit', 'your-turn'].map(function (id) {"
                          "  return {object_id: id, page_title: id, audioPath: '/nowhere/' + id + '.wav'}; })}})); 1"));
        const int pages = js(QStringLiteral("orillaTest.state().pageCount")).toInt();
        QVERIFY(pages > 1);
        for (int number = 1; number <= pages; ++number) {
            QCOMPARE(js(QStringLiteral("orillaTest.goToPage(%1)").arg(number)).toInt(), number);
            const QString pageTitle = js(QStringLiteral("document.querySelector('#page h2') ? document.querySelector('#page h2').textContent : ''")).toString();
            QVERIFY2(treeReads(pageTitle), qPrintable(pageTitle));
            // The page itself (where the focus rests after a note) says which page.
            const auto pageNamed = [&] {
                const QList<webaccess::Node> nodes = tree();
                return std::any_of(nodes.begin(), nodes.end(), [&](const webaccess::Node &node) {
                    return node.name == pageTitle &&
                           !QStringList{QStringLiteral("Heading"), QStringLiteral("StaticText"), QStringLiteral("Link")}.contains(node.role);
                });
            };
            QVERIFY2(QTest::qWaitFor(pageNamed, kEngineWaitMs), qPrintable(dump()));
            const QStringList nameless = webaccess::namelessControls(tree(), kReaderLabelKeys);
            QVERIFY2(nameless.isEmpty(), qPrintable(QStringLiteral("page %1:\n").arg(number) + nameless.join(u'\n') + QStringLiteral("\n---\n") + dump()));
        }
    }

    // Tab after Tab from the page's start, as a screen reader follows the
    // focus: every stop is a named control, through the toolbar and on into
    // the book's contents once Enter on its tool opened that panel; Enter on
    // a chapter opens it.
    void eachTabLandsOnANamedControl()
    {
        QVERIFY(openReader(QStringLiteral("en")));
        QVERIFY(treeReads(QStringLiteral("Twice a day")));
        QWidget *surface = reader->webViewReader->focusProxy();
        QVERIFY(surface);
        QVERIFY(QTest::qWaitFor([surface] { return surface->hasFocus(); }, kEngineWaitMs));
        // What takes the keyboard is announced first: it says which book.
        QVERIFY(QTest::qWaitFor([surface] { return QAccessible::queryAccessibleInterface(surface)->text(QAccessible::Name) == QLatin1String("The Tide Pool"); },
                                kEngineWaitMs));
        const auto tabTo = [&](const QString &name) {
            QTest::keyClick(surface, Qt::Key_Tab);
            return QTest::qWaitFor([&] { return webaccess::focusedNode(reader->webViewReader).name == name; }, kEngineWaitMs);
        };
        const auto stopped = [&](const char *name) {
            return QStringLiteral("on %1: \"%2\"").arg(QString::fromLatin1(name), webaccess::focusedNode(reader->webViewReader).name);
        };
        for (const char *name : {"Close", "Contents"})
            QVERIFY2(tabTo(QString::fromLatin1(name)), qPrintable(stopped(name)));
        // A panel's tool says whether its panel shows, and Enter opens it.
        QVERIFY(webaccess::focusedNode(reader->webViewReader).collapsed);
        QTest::keyClick(surface, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return webaccess::focusedNode(reader->webViewReader).expanded; }, kEngineWaitMs));
        QVERIFY(!webaccess::focusedNode(reader->webViewReader).collapsed);
        QCOMPARE(webaccess::focusedNode(reader->webViewReader).name, QStringLiteral("Contents"));
        for (const char *name : {"Notes", "Read aloud"})
            QVERIFY2(tabTo(QString::fromLatin1(name)), qPrintable(stopped(name)));

        QVERIFY(QTest::qWaitFor([this] { return webaccess::controlNames(tree()).contains(QStringLiteral("Visiting a Pool")); }, kEngineWaitMs));
        js(QStringLiteral("document.querySelector('#contents-list li:nth-child(4) a').focus(); 1"));
        QVERIFY2(QTest::qWaitFor([this] { return webaccess::focusedNode(reader->webViewReader).name == QLatin1String("Visiting a Pool"); },
                                 kEngineWaitMs),
                 qPrintable(webaccess::focusedNode(reader->webViewReader).name));
        QCOMPARE(webaccess::focusedNode(reader->webViewReader).role, QStringLiteral("Link"));
        QTest::keyClick(surface, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([this] { return js(QStringLiteral("orillaTest.state().page")).toInt() == 4; }, kEngineWaitMs));
        const QStringList nameless = webaccess::namelessControls(tree(), kReaderLabelKeys);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u'\n')));
    }
};

TAVRIX_TEST(ReaderAccessibleTreeTest)
#include "ReaderAccessibleTreeTest.moc"
