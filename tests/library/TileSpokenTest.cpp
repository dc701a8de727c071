/*
 * Checks the words a screen reader gets for a tile, first from a look built out of a shelf record,
 * then through the grid model's accessibility roles. A record goes through tileStateFor to a look,
 * and LibraryGridModel turns that look into a spoken title and state. Expected texts come from the
 * same localized table, so the tests pin which text is chosen and which number goes into it, not
 * its wording.
 */
#include "TestMain.h"

#include "../app/CoreFixture.h"

#include "app/Language.h"
#include "library/LibraryGridModel.h"
#include "library/TileState.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>

namespace {

// A change replaces the default under the same key, because insert overwrites; other keys are
// added.
QVariantMap spokenRecord(const QVariantMap &changes)
{
    QVariantMap record{{"title", "Tide Pool"}, {"productType", "pdf"}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// A percent below 0 means that the text carries no number. Otherwise "%@" is replaced by the
// number as the default locale writes it.
QString spokenKey(const char *key, int percent = -1)
{
    QString text = CustomLocalizedString(QString::fromLatin1(key));
    if (percent >= 0)
        text.replace(QLatin1String("%@"), QLocale().toString(percent));
    return text;
}

} // namespace

// What a screen reader says of a tile: its title, and its state in the
// user's language, worked out from the same look the grid paints.
class TileSpokenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
    }

    void states_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("myResources");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("percent");

        // A finished product. The update, link and unpacking records are copies of it with just
        // the deciding fields changed.
        const QVariantMap done{{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"productProgess", "1.0"}};
        QVariantMap update = done;
        update.insert("ContentVersion", "1.0");
        update.insert("NewContentVersion", "2.0");
        QVariantMap link = done;
        link.insert("productType", "lti_tool");
        QVariantMap unpacking = done;
        unpacking.insert("isProductExtracted", "false");

        struct Case
        {
            const char *name;
            QVariantMap record;
            bool myResources;
            const char *key;
            int percent;
        };
        // Progress 0 is told apart by the running flag: idle means not downloaded, running means
        // downloading at 0. The percent is rounded, not cut: 0.666 is 66.6 percent and is spoken
        // as 67. The folder is the one case with myResources on, since without it the record would
        // not be treated as a folder.
        const QList<Case> cases = {
            {"never started", spokenRecord({}), false, "ID_A11Y_TILE_NOT_DOWNLOADED", -1},
            {"progress 0, idle", spokenRecord({{"productProgess", "0"}}), false, "ID_A11Y_TILE_NOT_DOWNLOADED", -1},
            {"progress -1", spokenRecord({{"productProgess", "-1"}}), false, "ID_A11Y_TILE_NOT_DOWNLOADED", -1},
            {"running at 40 %", spokenRecord({{"productProgess", "0.4"}, {"isProductDownloading", "true"}}), false,
             "ID_A11Y_TILE_DOWNLOADING", 40},
            {"running at 0 %", spokenRecord({{"productProgess", "0"}, {"isProductDownloading", "true"}}), false,
             "ID_A11Y_TILE_DOWNLOADING", 0},
            {"paused at 67 %", spokenRecord({{"productProgess", "0.666"}}), false, "ID_A11Y_TILE_PAUSED", 67},
            {"ready", spokenRecord(done), false, "ID_A11Y_TILE_READY", -1},
            {"web link", spokenRecord(link), false, "ID_A11Y_TILE_READY", -1},
            {"unpacking", spokenRecord(unpacking), false, "ID_A11Y_TILE_UNPACKING", -1},
            {"update", spokenRecord(update), false, "ID_A11Y_TILE_UPDATE", -1},
            {"folder", spokenRecord({{"folder", "true"}}), true, "ID_A11Y_TILE_FOLDER", -1},
        };
        for (const char *language : {"en", "de"}) {
            // The rows hold the key and not its text, because the language is switched later, in
            // the test itself.
            for (const Case &c : cases)
                QTest::addRow("%s, %s", language, c.name)
                    << QString::fromLatin1(language) << c.record << c.myResources << QString::fromLatin1(c.key) << c.percent;
        }
    }

    void states()
    {
        QFETCH(QString, language);
        QFETCH(QVariantMap, record);
        QFETCH(bool, myResources);
        QFETCH(QString, key);
        QFETCH(int, percent);

        const QString before = Language::selectedLanguage();
        // Restores the language even when a check fails and returns early. The guard refers to
        // before, so it has to come after it.
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        Language::setLanguage(language);
        TileContext context;
        context.productID = QStringLiteral("102");
        context.myResourcesVisible = myResources;
        const TileLook look = tileStateFor(record, context);
        // Looked up after the switch, so that the expected text and the spoken one are in the same
        // language.
        const QString expected = spokenKey(qPrintable(key), percent);
        QVERIFY(expected != key); // the table has the text
        QCOMPARE(LibraryGridModel::spokenState(look), expected);
        QCOMPARE(LibraryGridModel::spokenTitle(look), QStringLiteral("Tide Pool"));
    }

    // Through the model, as the view's accessibility asks: the title, never
    // the id the grid keeps as its display text.
    void modelNamesTheTile_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // A tile without a title is named by its state, so it still has something to say. The text
        // "(null)" counts as no title.
        QTest::newRow("titled") << "Tide Pool" << "Tide Pool";
        QTest::newRow("no title") << "" << spokenKey("ID_A11Y_TILE_NOT_DOWNLOADED");
        QTest::newRow("null title") << "(null)" << spokenKey("ID_A11Y_TILE_NOT_DOWNLOADED");
    }

    void modelNamesTheTile()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        LibraryGridModel model;
        // The model asks this provider for a tile's look by id. The look's state is left at its
        // default, which is spoken as not downloaded.
        model.setLookProvider([title](const QString &id) {
            TileLook look;
            look.tag = id;
            look.title = title;
            return look;
        });
        model.setEntries({{QStringLiteral("102"), GridImage()}});
        const QModelIndex tile = model.index(0);
        // The display text stays the id, so the accessible roles must answer for themselves
        // instead of falling back on it.
        QCOMPARE(tile.data(Qt::DisplayRole).toString(), QStringLiteral("102"));
        QCOMPARE(tile.data(Qt::AccessibleTextRole).toString(), name);
        QCOMPARE(tile.data(Qt::AccessibleDescriptionRole).toString(), spokenKey("ID_A11Y_TILE_NOT_DOWNLOADED"));
    }
};

TAVRIX_TEST(TileSpokenTest)
#include "TileSpokenTest.moc"
