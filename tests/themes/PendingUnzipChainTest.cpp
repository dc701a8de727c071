// Pending unzips through the application's wiring: the real unpacking takes
// "<id>.zip", an unpacked "<id>/" is accepted as it is, and a book that
// becomes ready without its reader theme fetches and installs it.
#include "ThemeFixture.h"
#include "TestMain.h"

#include "downloads/PendingUnzips.h"

using namespace themetest;

namespace {

QVariantMap pendingBook(const QString &id)
{
    return {{"productId", id},           {"productType", "ebook"},     {"isProductDownloaded", "true"},
            {"isProductExtracted", "false"}, {"isArchived", "false"},  {"readerThemeId", "7"},
            {"readerThemeVersion", "1"}};
}

QString contentPath(const QString &name)
{
    return store()->productDownloadPath() + u'/' + name;
}

} // namespace

class PendingUnzipChainTest : public QObject
{
    Q_OBJECT

    ThemeFixture f;

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        f.themes->setTheme("7", "1");
    }

    void resumedFromThePackageOrAcceptedFromTheFolder()
    {
        shelf()->setBookShelfProductsData({{"p1", pendingBook("p1")}, {"p2", pendingBook("p2")}});
        QVERIFY(testzip::write(contentPath("p1.zip"), {{"p1/mimetype", "application/epub+zip"},
                                                       {"p1/OPS/content.opf", "<package/>"}}));
        writeFile(contentPath("p2/OPS/content.opf"), "<package/>");
        QVERIFY(PendingUnzips::isUnzippingRequiredForProducts({"p1", "p2"}));

        PendingUnzips::startUnzippingProcess({"p1", "p2"});
        drain();

        QCOMPARE(filesUnder(contentPath("p1")), (QStringList{"OPS/content.opf", "mimetype"}));
        QVERIFY(!QFileInfo::exists(contentPath("p1.zip")));
        QCOMPARE(filesUnder(contentPath("p2")), QStringList{"OPS/content.opf"});
        for (const char *id : {"p1", "p2"})
            QCOMPARE(shelf()->productRecord(id).value("isProductExtracted").toString(), QStringLiteral("true"));
        QVERIFY(!PendingUnzips::isUnzippingRequiredForProducts({"p1", "p2"}));

        // Both books use theme 7, which was not installed: fetched once.
        QCOMPARE(f.themes->requestedThemes(), QStringList{"7"});
        QCOMPARE(themeRow("7"), entry("7", "1"));
        QVERIFY(QFile::exists(themePath("7", "/orilla-0.3.9.css")));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }
};

TAVRIX_TEST(PendingUnzipChainTest)
#include "PendingUnzipChainTest.moc"
