/*
 * Pins how a tile looks for a given shelf record and context, and where its parts lie. The looks
 * table runs each record through tileStateFor and squeezes the result into one line with summary,
 * so a row states everything that shows on the tile. Further tests change a look with the apply
 * functions and compare the frames and hit areas from TileGeometry. Nothing here needs a window:
 * looks are plain values and the geometry is worked out from them.
 */
#include "TestMain.h"

#include "../app/CoreFixture.h"

#include "app/Language.h"
#include "library/TileGeometry.h"
#include "library/TileState.h"

#include <QTest>

// The macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(QVariantMap)

namespace {

// The parts of a look that a user sees, in one line.
QString summary(const TileLook &look)
{
    // Parts are added in a fixed order, and one that is not shown adds nothing. An expected line
    // therefore also fails when something extra appears on the tile.
    QStringList parts;
    // A folder has none of the product parts, so its line ends here.
    if (look.kind == TileKind::Folder)
        return QStringLiteral("folder title=%1 titleHidden=%2").arg(look.title).arg(look.titleHidden);
    // Indexed by the number of the state, so the names must follow the order of the enum's values.
    // A state added in the middle needs its name at the same place here.
    static const char *const states[] = {"notDownloaded", "unpacking", "externalTool", "webLaunch", "downloaded", "folder"};
    parts << QString::fromLatin1(states[int(look.state)]);
    parts << QStringLiteral("word=") + look.stateWord;
    parts << QStringLiteral("image=") + look.downloadImage;
    // A hidden button is reported as such whatever its enabled flag says.
    if (look.downloadButtonHidden)
        parts << QStringLiteral("buttonHidden");
    else
        parts << (look.downloadButtonEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    // The value was read in single precision, so 0.4 is held as about 0.400000006. arg() prints
    // six significant digits, which gives "ring=0.4".
    if (!look.ringHidden)
        parts << QStringLiteral("ring=%1").arg(look.ringValue);
    if (!look.maskHidden)
        parts << QStringLiteral("mask");
    if (look.spinner)
        parts << QStringLiteral("spinner");
    if (!look.updateButtonHidden)
        parts << look.updateImage;
    if (!look.externalButtonHidden)
        parts << QStringLiteral("external=") + look.externalTitle;
    if (!look.launchButtonHidden)
        parts << QStringLiteral("launch");
    // The info button is the normal case, so its absence is what gets a word.
    if (look.infoButtonHidden)
        parts << QStringLiteral("noInfo");
    if (!look.messageHidden)
        parts << QStringLiteral("message=") + look.message + (look.dots ? QStringLiteral("+dots") : QString());
    return parts.join(u' ');
}

// A finished pdf with the given fields replaced or added. It cannot take a field away, so the row
// without isProductExtracted removes it by hand.
QVariantMap downloaded(const QVariantMap &changes = {})
{
    QVariantMap record{{"title", "Tide Pool"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
                       {"productType", "pdf"}, {"productProgess", "1.0"}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

} // namespace

// The decision table of a tile's look, from the shelf record and its
// context, and the tile's layout of title, author and option band.
class TileStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
    }

    void looks_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("myResources");
        QTest::addColumn<QStringList>("themes");
        QTest::addColumn<QVariantMap>("messages");
        QTest::addColumn<QString>("expected");

        const QString stage6 = CustomLocalizedString("ID_PREPROCESSING_MESSAGE_STAGE6");
        const QString krt = CustomLocalizedString("ID_LABEL_KRT_SETUP_TEXT");
        const QString krtx = CustomLocalizedString("ID_LABEL_KRTX_SETUP_TEXT");
        const QVariantMap folder{{"folder", "true"}, {"title", "Unit 1"}, {"isAvlToTeachers", "2"}};
        const QVariantMap none;
        const QStringList noThemes;

        // A folder record looks like a folder only while myResources is on. Switched off, it is
        // read as a product that has not been downloaded.
        QTest::newRow("folder, switch on") << folder << true << noThemes << none << "folder title=Unit 1 titleHidden=0";
        QTest::newRow("folder, switch off") << folder << false << noThemes << none
                                            << "notDownloaded word=download image=download enabled ring=0 mask";
        // Without a progress value the progress reads as 0, which shows an empty ring and the
        // mask.
        QTest::newRow("missing record") << QVariantMap() << false << noThemes << none
                                        << "notDownloaded word=download image=download enabled ring=0 mask";
        // Upper case, an invalid value and a missing key all count as extracted. Of the values
        // tried here, just "false" means that the package is still being unpacked.
        QTest::newRow("extracted TRUE") << downloaded({{"isProductExtracted", "TRUE"}}) << false << noThemes << none
                                        << "downloaded word=archive image=archive enabled";
        QTest::newRow("extracted absent") << downloaded({{"isProductExtracted", QVariant()}}) << false << noThemes << none
                                          << "downloaded word=archive image=archive enabled";
        QVariantMap withoutExtracted = downloaded();
        withoutExtracted.remove("isProductExtracted");
        QTest::newRow("extracted missing") << withoutExtracted << false << noThemes << none
                                           << "downloaded word=archive image=archive enabled";
        // While unpacking, the word and image are already those of a finished product, but the
        // button is disabled under the mask and spinner.
        QTest::newRow("extracted false") << downloaded({{"isProductExtracted", "false"}}) << false << noThemes << none
                                         << "unpacking word=archive image=archive disabled mask spinner";
        // The versions are compared as text: "1.0" and "1.00" are equal as numbers but still count
        // as an update. ForceUpdate then picks the force_update image over the optional one.
        QTest::newRow("versions 1.0/1.00, forced") << downloaded({{"ContentVersion", "1.0"}, {"NewContentVersion", "1.00"}, {"ForceUpdate", "true"}})
                                                   << false << noThemes << none
                                                   << "downloaded word=archive image=archive enabled mask force_update";
        QTest::newRow("versions 1.0/2.0, optional") << downloaded({{"ContentVersion", "1.0"}, {"NewContentVersion", "2.0"}})
                                                    << false << noThemes << none
                                                    << "downloaded word=archive image=archive enabled mask optional_update";
        // The text "null" counts as no new version, so it is not taken for a difference.
        QTest::newRow("version null") << downloaded({{"ContentVersion", "1.0"}, {"NewContentVersion", "null"}}) << false
                                      << noThemes << none << "downloaded word=archive image=archive enabled";
        // The tool type must match "KRTX" exactly to get its own title; "krtx" in the next row
        // falls back to the general one.
        QTest::newRow("krtx") << downloaded({{"productType", "ext_resource"}, {"launchToolType", "KRTX"}}) << false << noThemes
                              << none << "externalTool word=archive image=archive buttonHidden external=" + krtx + " noInfo";
        QTest::newRow("krtx other case") << downloaded({{"productType", "External Resources"}, {"launchToolType", "krtx"}})
                                         << false << noThemes << none
                                         << "externalTool word=archive image=archive buttonHidden external=" + krt + " noInfo";
        // A web link has nothing to archive, so the launch button takes the place of the download
        // button.
        QTest::newRow("link") << downloaded({{"productType", "lti_tool"}}) << false << noThemes << none
                              << "webLaunch word=archive image=archive buttonHidden launch noInfo";
        // The record's theme is among those downloading, so the button is disabled. A pdf shows
        // this with mask and spinner, and the update image still appears.
        QTest::newRow("theme downloading, pdf with update")
            << downloaded({{"readerThemeId", "7"}, {"ContentVersion", "1"}, {"NewContentVersion", "2"}}) << false
            << QStringList{"7"} << none << "downloaded word=archive image=archive disabled mask spinner optional_update";
        // An ebook shows the stage message with dots instead of mask and spinner. The theme id is
        // the number 7 here and still matches the text "7" in the list.
        QTest::newRow("theme downloading, ebook") << downloaded({{"readerThemeId", 7}, {"productType", "ebook"}}) << false
                                                  << QStringList{"7"} << none
                                                  << "downloaded word=archive image=archive disabled message=" + stage6 + "+dots";
        // "-1" means never started and shows no ring, while "0" in the next row shows an empty
        // ring and the mask.
        QTest::newRow("progress -1") << QVariantMap{{"productProgess", "-1"}} << false << noThemes << none
                                     << "notDownloaded word=download image=download enabled";
        QTest::newRow("progress 0") << QVariantMap{{"productProgess", "0"}} << false << noThemes << none
                                    << "notDownloaded word=download image=download enabled ring=0 mask";
        QTest::newRow("progress 0.4 running") << QVariantMap{{"productProgess", "0.400000"}, {"isProductDownloading", "true"}}
                                              << false << noThemes << none
                                              << "notDownloaded word=download image=pause_download enabled ring=0.4 mask";
        // Past 1 the ring is gone and the image is already archive, but the word stays download
        // because the record is not marked as downloaded.
        QTest::newRow("progress 1.5") << QVariantMap{{"productProgess", "1.5"}} << false << noThemes << none
                                      << "notDownloaded word=download image=archive enabled";
        // Text that is not a number reads as 0, so the look is the same as for progress 0.
        QTest::newRow("progress not a number") << QVariantMap{{"productProgess", "abc"}} << false << noThemes << none
                                               << "notDownloaded word=download image=download enabled ring=0 mask";

        // Messages are keyed by product id, here the "p" of the context. shouldAnimate set to "1"
        // adds the moving dots.
        const QVariantMap pending{{"p", QVariantMap{{"message", "Unpacking your book…"}, {"shouldAnimate", "0"}}}};
        const QVariantMap animated{{"p", QVariantMap{{"message", "Preparing…"}, {"shouldAnimate", "1"}}}};
        const QVariantMap empty{{"p", QVariantMap{{"message", ""}, {"shouldAnimate", "1"}}}};
        QTest::newRow("ebook with message") << downloaded({{"productType", "ebook"}}) << false << noThemes << pending
                                            << "downloaded word=archive image=archive enabled message=Unpacking your book…";
        QTest::newRow("ePub with animated message") << downloaded({{"productType", "ePub"}}) << false << noThemes << animated
                                                    << "downloaded word=archive image=archive enabled message=Preparing…+dots";
        // Book types are matched with their exact case: "ebook" and "ePub" take the message,
        // "EPUB" does not, and neither does a pdf.
        QTest::newRow("EPUB is no book here") << downloaded({{"productType", "EPUB"}}) << false << noThemes << pending
                                              << "downloaded word=archive image=archive enabled";
        QTest::newRow("pdf with message") << downloaded() << false << noThemes << pending
                                          << "downloaded word=archive image=archive enabled";
        // An empty message counts as none, so its shouldAnimate has no effect either.
        QTest::newRow("ebook, empty message") << downloaded({{"productType", "ebook"}}) << false << noThemes << empty
                                              << "downloaded word=archive image=archive enabled";
        // The record is an ebook with a message waiting, yet its folder flag keeps the message
        // away even though it is drawn as a product.
        QTest::newRow("folder record, switch off: no message step")
            << downloaded({{"productType", "ebook"}, {"folder", "true"}, {"isAvlToTeachers", "2"}}) << false << noThemes
            << pending << "downloaded word=archive image=archive enabled";
    }

    void looks()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, myResources);
        QFETCH(QStringList, themes);
        QFETCH(QVariantMap, messages);
        QFETCH(QString, expected);

        TileContext context;
        context.productID = QStringLiteral("p");
        context.myResourcesVisible = myResources;
        context.themesDownloading = themes;
        context.preprocessingMessages = messages;
        QCOMPARE(summary(tileStateFor(record, context)), expected);
    }

    // A package the disk was too full to unpack waits for a click: the tile
    // keeps its unpacking look without the spinner of work under way.
    void unpackStoppedForSpaceDoesNotSpin()
    {
        TileContext context;
        context.productID = QStringLiteral("p");
        // The one difference from the "extracted false" row of the table is the missing spinner.
        context.unpackStopped = true;
        QCOMPARE(summary(tileStateFor(downloaded({{"isProductExtracted", "false"}}), context)),
                 QStringLiteral("unpacking word=archive image=archive disabled mask"));
    }

    void titleAndAuthor()
    {
        TileContext context;
        context.productID = QStringLiteral("p");
        // The texts "(null)" and "null" are treated as missing values, so they never reach the
        // screen.
        TileLook look = tileStateFor({{"title", "(null)"}, {"author", "null"}}, context);
        QCOMPARE(look.title, QString());
        QVERIFY(look.authorHidden);
        look = tileStateFor({{"title", "Tide Pool"}, {"author", "Ann Reed"}}, context);
        QCOMPARE(look.title, QStringLiteral("Tide Pool"));
        QVERIFY(!look.authorHidden);
        // The localized prefix is joined to the name by a single space.
        QCOMPARE(look.author, CustomLocalizedString("ID_STRING_BY_AUTHOR_NAME") + QStringLiteral(" Ann Reed"));

        context.hideTitleAndAuthor = true;
        // The context is filled by position here, with both of its first switches on. Reordering
        // the fields of TileContext would quietly change what this and the tests below set up.
        look = tileStateFor({{"folder", "true"}, {"title", "Unit"}}, TileContext{context.productID, true, true, {}, {}});
        QVERIFY(look.titleHidden);
    }

    // The tile's own operations on a look.
    void operations()
    {
        TileLook look = tileStateFor({{"productProgess", "0.4"}}, TileContext{"p", false, false, {}, {}});
        // While the product is not downloaded, the reset returns the button to download and keeps
        // the progress ring.
        applyDownloadReset(look, {{"isProductDownloaded", "false"}});
        QCOMPARE(look.stateWord, QStringLiteral("download"));
        QVERIFY(!look.ringHidden);
        // QCOMPARE allows doubles only a tiny relative difference, so the plain literal 0.4 would
        // not match the value widened from float.
        QCOMPARE(look.ringValue, double(0.4f)); // read in single precision
        applyDownloadReset(look, {{"isProductDownloaded", "true"}});
        QCOMPARE(look.stateWord, QStringLiteral("archive"));
        QVERIFY(look.ringHidden && look.maskHidden);

        // The text "false" leaves the spinner off, while an empty folder value turns it on.
        applyRemoveMaskImage(look, {{"folder", "false"}});
        QVERIFY(!look.spinner);
        applyRemoveMaskImage(look, {{"folder", ""}});
        QVERIFY(look.spinner);

        const QVariantMap pending{{"p", QVariantMap{{"message", "Stage"}}}};
        // The spinner is on at this point, so the check shows that a message clears it along with
        // the mask. The false asks for no dots.
        applyShowMessage(look, "Stage", false, pending);
        QVERIFY(!look.messageHidden && !look.spinner && look.maskHidden && !look.dots);
        // Hiding is refused while the product still has a message in the map. Once that message is
        // the text "(null)" it counts as gone, and the hide goes through.
        applyHideMessage(look, pending); // still pending
        QVERIFY(!look.messageHidden);
        applyHideMessage(look, {{"p", QVariantMap{{"message", "(null)"}}}});
        QVERIFY(look.messageHidden);
    }

    void frames_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QString>("title");
        QTest::newRow("one line") << false << "Tide Pool";
        QTest::newRow("long") << false << QString("A Very Long Title That Takes Many Lines Of Text To Show In Full");
        QTest::newRow("hidden") << true << "Tide Pool";
    }

    void frames()
    {
        QFETCH(bool, hide);
        QFETCH(QString, title);
        // The tile is shorter when the title and author are hidden, and the frames are laid out
        // for that height.
        const double height = TileGeometry::tileSize(hide).height();
        const TileFrames frames = TileGeometry::cellFrames(height, hide, title);
        // The option band always ends at the tile's bottom.
        QCOMPARE(frames.options, QRectF(0, 0, 150, 40));
        QCOMPARE(frames.infoBandHidden, hide);
        // Without the info band, title and author have no place to check.
        if (hide)
            return;
        // The text gets the tile's width of 150 less 5 on each side. However long the title is,
        // its height stops at 44.
        const double measured = TileGeometry::titleHeight(title, 140);
        QVERIFY(measured <= 44);
        // The title stands on the bottom of the info band with a gap of 4 and grows upwards. A
        // title 20 high starts at InfoBandHeight - 24 and ends at InfoBandHeight - 4.
        QCOMPARE(frames.title, QRectF(5, TileGeometry::InfoBandHeight - measured - 4, 140, measured));
        // The author sits directly on top of the title, so it moves up as the title gets taller.
        QCOMPARE(frames.author, QRectF(5, frames.title.y() - TileGeometry::AuthorHeight, 140, TileGeometry::AuthorHeight));
    }

    // Hit tests use the rectangles that painting uses.
    void hitTests()
    {
        // The tile is placed away from the origin, so a rectangle that left out the tile's
        // position would fail the contains check.
        const QRectF tile(40, 60, 150, 315);
        // Progress "-1" gives the plain look, with neither ring nor mask over the thumbnail.
        TileLook look = tileStateFor({{"productProgess", "-1"}}, TileContext{"p", false, false, {}, {}});
        for (TilePart part : {TilePart::InfoButton, TilePart::DownloadButton}) {
            const QRectF r = TileGeometry::partRect(part, look, tile);
            QVERIFY(tile.contains(r));
            QCOMPARE(TileGeometry::hitTest(look, tile, r.center()), part);
        }
        // The thumbnail is no target of its own: a click on it belongs to the tile.
        QCOMPARE(TileGeometry::hitTest(look, tile, TileGeometry::partRect(TilePart::Thumbnail, look, tile).center()),
                 TilePart::Tile);
        QCOMPARE(TileGeometry::hitTest(look, tile, QPointF(10, 10)), TilePart::None);

        // A disabled button takes the click and does nothing.
        look.downloadButtonEnabled = false;
        // The result must be None and not Tile, or a click on a disabled button would fall through
        // and open the product.
        QCOMPARE(TileGeometry::hitTest(look, tile, TileGeometry::partRect(TilePart::DownloadButton, look, tile).center()),
                 TilePart::None);
        // A hidden one is not there.
        const QPointF where = TileGeometry::partRect(TilePart::DownloadButton, look, tile).center();
        look.downloadButtonHidden = true;
        // The button is still disabled from the step above, so this also shows that hidden is
        // decided before disabled, and the click goes to the tile behind it.
        QCOMPARE(TileGeometry::hitTest(look, tile, where), TilePart::Tile);

        // The folder look needs the switch in the second place of the context; with it off the
        // record would give a product tile.
        const TileLook folder = tileStateFor({{"folder", "true"}}, TileContext{"f", true, false, {}, {}});
        QCOMPARE(TileGeometry::hitTest(folder, tile, TileGeometry::partRect(TilePart::OpenFolderButton, folder, tile).center()),
                 TilePart::OpenFolderButton);
    }
};

TAVRIX_TEST(TileStateTest)
#include "TileStateTest.moc"
