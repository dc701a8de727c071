// Users' recordings and the products' folders never overlap: a user named
// like a product records beside it, not inside it, and unpacking, updating,
// archiving or a damaged package of that product leave the recordings alone;
// a product id naming the shared user-data folder is never unpacked or
// removed; a link planted on a download's way is refused, not followed.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include "util/SafePath.h"
#include "util/Scheduler.h"

using namespace downloadtest;

namespace {

void putDownloaded(const QString &id)
{
    QVariantMap record{{"productId", id},           {"productType", "ebook"},          {"title", "Book " + id},
                       {"folder", ""},              {"productProgess", "1.0"},        {"totalSize", "1000"},
                       {"isProductDownloaded", "true"}, {"isProductExtracted", "false"}, {"isArchived", "false"},
                       {"isProductDownloading", "true"}, {"readerThemeId", ""},        {"ContentVersion", "2"}};
    putShelfRecord(id, record, {});
    drain();
}

// The recording file of the signed-in user `user` for `productID`.
QString recordIn(const QString &user, const QString &productID, const QByteArray &bytes)
{
    store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), user);
    const QString folder = store()->setDirectoryPathForUserDataForProduct(productID);
    const QString path = folder + QStringLiteral("/Page 1.wav");
    return !folder.isEmpty() && writeFile(path, bytes) ? path : QString();
}

void archive(const QString &id)
{
    shelf()->updateArrArchiveEBooks([id](QStringList &ids) { ids << id; });
    BookshelfDownloads().archiveProducts();
    drain();
    Scheduler::shared().advance(1000);
    drain();
}

} // namespace

class UserFolderConfinementTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
        f.startSignedIn();
    }
    void init() { f.reset(); }

    void recordingsOfAUserNamedLikeTheProductOutliveItsFolder()
    {
        const QString mine = recordIn("21", "21", "mine");
        const QString other = recordIn("21", "22", "other book");
        QVERIFY(!mine.isEmpty() && !other.isEmpty());
        QVERIFY(!SafePath::isInside(content("21"), mine));

        // First download.
        putDownloaded("21");
        QVERIFY(writeFile(BookshelfDownloads::packagePath("21"), bookPackage("21", {{"page.txt", "v1"}})));
        BookshelfDownloads().unZipEBook("21");
        drain();
        QCOMPARE(filesUnder(content("21")), QStringList{"page.txt"});

        // An update brings new content over the old.
        putDownloaded("21");
        QVERIFY(writeFile(BookshelfDownloads::packagePath("21"), bookPackage("21", {{"page.txt", "v2"}, {"more.txt", "m"}})));
        BookshelfDownloads().unZipEBook("21");
        drain();
        QCOMPARE(filesUnder(content("21")), QStringList({"more.txt", "page.txt"}));
        QCOMPARE(readFile(mine), QByteArray("mine"));

        // Archived: the product's folder goes whole.
        archive("21");
        QVERIFY(!QFileInfo::exists(content("21")));
        QCOMPARE(readFile(mine), QByteArray("mine"));

        // Downloaded again, but damaged: archived once more.
        putDownloaded("21");
        QVERIFY(writeFile(BookshelfDownloads::packagePath("21"), "not a package"));
        BookshelfDownloads().unZipEBook("21");
        drain();
        Scheduler::shared().advance(1000);
        drain();
        QCOMPARE(shelf()->productRecord("21").value("isArchived").toString(), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(content("21")));

        QCOMPARE(readFile(mine), QByteArray("mine"));
        QCOMPARE(readFile(other), QByteArray("other book"));
        QCOMPARE(store()->setDirectoryPathForUserDataForProduct("21"), QFileInfo(mine).path());
    }

    // "UserData" holds themes, players and every user's recordings: a
    // product of that id (in any case) is refused before it touches it.
    void productNamedLikeTheSharedFolderTouchesNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("same case") << "UserData";
        QTest::newRow("other case") << "USERDATA";
    }
    void productNamedLikeTheSharedFolderTouchesNothing()
    {
        QFETCH(QString, id);
        QVERIFY(!recordIn("ann", "5", "mine").isEmpty());
        QVERIFY(writeFile(content("UserData/ReaderThemes/7/theme.css"), "css"));
        QVERIFY(writeFile(content(id + ".zip"), bookPackage(id, {{"ReaderThemes/7/theme.css", "evil"}, {"page.txt", "x"}})));
        const QStringList before = filesUnder(contentFolder());
        QVERIFY(BookshelfDownloads::productFolderPath(id).isEmpty());
        QVERIFY(BookshelfDownloads::packagePath(id).isEmpty());

        putDownloaded(id);
        BookshelfDownloads().unZipEBook(id);
        drain();
        Scheduler::shared().advance(1000);
        drain();
        archive(id);

        QCOMPARE(filesUnder(contentFolder()), before);
        QCOMPARE(readFile(content("UserData/ReaderThemes/7/theme.css")), QByteArray("css"));
        QCOMPARE(shelf()->productRecord(id).value("isArchived").toString(), QStringLiteral("true"));
    }

    // A link where the partial file or the finished file goes fails the
    // download as a write failure does, and nothing lands where it points.
    void linkOnTheDownloadsWayFailsIt_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("standing"); // a file already where the link points
        QTest::newRow("partial files' folder") << "Incomplete" << QByteArray();
        QTest::newRow("product's own folder") << "content/en/31" << QByteArray();
        QTest::newRow("product's own folder with the file") << "content/en/31" << QByteArray("theirs");
    }
    void linkOnTheDownloadsWayFailsIt()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, standing);
        f.addProduct("31", noise(200000, 31), {{"folder", false}, {"downloadPath", f.tenant->packageUrl("31.pdf")}});
        QTemporaryDir outside;
        if (!standing.isEmpty())
            QVERIFY(writeFile(outside.filePath("31.pdf"), standing));
        const QString at = store()->dataDownloadPath() + u'/' + link;
        const QString kept = at + QStringLiteral(".kept");
        const bool stood = QFileInfo::exists(at);
        QVERIFY(!stood || QDir().rename(at, kept));
        QVERIFY(QFile::link(outside.path(), at));
        const int alertsBefore = f.alerts->count();

        DownloadsFixture::startDownload("31");
        drain();

        const QStringList landed = QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        const bool stillLink = QFileInfo(at).isSymLink();
        QFile::remove(at);
        QVERIFY(!stood || QDir().rename(kept, at));
        QCOMPARE(landed.join(","), standing.isEmpty() ? QString() : QStringLiteral("31.pdf"));
        if (!standing.isEmpty())
            QCOMPARE(readFile(outside.filePath("31.pdf")), standing);
        QVERIFY(stillLink);
        QCOMPARE(f.alerts->count(), alertsBefore + 1);
        QVERIFY(shelf()->productRecord("31").value("isProductDownloaded").toString() != QLatin1String("true"));
        QVERIFY(!QFileInfo::exists(content("31/31.pdf")));
    }
};

TAVRIX_TEST(UserFolderConfinementTest)
#include "UserFolderConfinementTest.moc"
