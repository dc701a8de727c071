#include "SyncFixture.h"
#include "TestMain.h"

#include "LogCapture.h"

#include "productdb/RecordingsTables.h"
#include "productdb/Sqlite.h"
#include "recordings/UserDataMigration.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

using namespace synctest;

namespace {

QString content()
{
    return store()->productDownloadPath();
}

// Where an older version kept a user's recordings of a product.
QString oldFolder(const QString &user, const QString &product = kProduct)
{
    return content() + u'/' + user + QStringLiteral("/UserData/") + product + QStringLiteral("/AudioRecordings");
}

// Every stored fileLocalPath of both tables, as the file holds it.
QStringList storedPaths()
{
    QStringList paths;
    sqlite3 *db = nullptr;
    if (sqlite3_open(Pages::connectToDatabase().toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<no database>"};
    }
    for (const char *sql : {"SELECT fileLocalPath FROM AnnotationFilesData", "SELECT fileLocalPath FROM AnnotationFilesDataTeacherSubmission"}) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            paths << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return sorted(paths);
}

QByteArray bytesOf(const QString &object)
{
    return SyncFixture::bytesOf(object);
}

// A recording as an older version left it: file in the old folder, row
// whose checksum is its file's (so the rows read "=file" once it is found).
VO oldPage(const QString &object, const QString &user = kUser, const QString &isDirty = "false",
           const QString &action = ACTION_TYPE_INSERT)
{
    VO r;
    r.userID = user;
    r.productID = kProduct;
    r.objectID = object;
    r.pageTitle = QStringLiteral("Page ") + object;
    r.fileLocalPath = oldFolder(user) + u'/' + object + QStringLiteral(".wav");
    r.fileChecksum = sha256(bytesOf(object));
    r.actionType = action;
    r.isDirty = isDirty;
    r.resourceType = QStringLiteral("1");
    makeFile(r.fileLocalPath, bytesOf(object));
    Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
    return r;
}

VO oldSubmission(const QString &object, const QString &hotspot)
{
    VO r;
    r.userID = kUser;
    r.productID = kProduct;
    r.objectID = object;
    r.hotspotID = hotspot;
    r.pageTitle = QStringLiteral("Page ") + object;
    r.fileLocalPath = oldFolder(kUser) + u'/' + object + u'-' + hotspot + QStringLiteral(".wav");
    r.fileChecksum = sha256(bytesOf(object + u'-' + hotspot));
    r.actionType = ACTION_TYPE_INSERT;
    r.isDirty = QStringLiteral("false");
    r.resourceStatus = QStringLiteral("NOTSUBMIT");
    r.resourceType = QStringLiteral("2");
    makeFile(r.fileLocalPath, bytesOf(object + u'-' + hotspot));
    Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(r);
    return r;
}

// Empty folders of the content folder outside the users' folder.
QStringList emptyFolders()
{
    QStringList empty;
    const QString users = TavrixManager::usersDataFolder(content());
    QDirIterator it(content(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(users) && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            empty << path.mid(content().size());
    }
    return sorted(empty);
}

bool moveFile(const QString &from, const QString &to)
{
    return QDir().mkpath(QFileInfo(to).path()) && QDir().rename(from, to);
}

} // namespace

// Recordings that older versions kept inside product folders move to the
// users' folder at start, with the paths the tables keep, and are found,
// listed and synced there; the move can run again or after an interruption
// without losing anything.
class UserDataMigrationTest : public QObject
{
    Q_OBJECT

    SyncFixture f;

private slots:
    void initTestCase() { f.start(); }
    void init()
    {
        f.reset();
        // The users' folder as an older version left it: not there.
        QVERIFY(QDir(TavrixManager::usersDataFolder(content())).removeRecursively());
    }

    // The user "ann" is also a product's id: her recordings lay inside that
    // product's folder.
    void upgradeKeepsRecordingsFoundListedAndSynced()
    {
        QVERIFY(writeFile(content() + "/ann/OPS/page.html", "<p/>"));
        oldPage("o1");
        oldSubmission("o1", "h1");
        oldPage("b1", "bob");

        const UserDataMigration::Result result = UserDataMigration::run();
        QCOMPARE(result.movedFolders, 2);
        QCOMPARE(result.keptInPlace, 0);
        QCOMPARE(result.rewrittenRows, 3);

        // The product's folder holds its content alone; bob's old folder,
        // which held nothing else, is gone.
        QCOMPARE(QDir(content() + "/ann").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"OPS"});
        QVERIFY(!QFileInfo::exists(content() + "/bob"));
        QCOMPARE(f.folder, store()->setDirectoryPathForUserDataForProduct(kProduct));
        QCOMPARE(f.files(), (QStringList{"o1-h1.wav", "o1.wav"}));
        QCOMPARE(storedPaths(), (QStringList{"/UserData/Users/ann/P1/AudioRecordings/o1-h1.wav",
                                             "/UserData/Users/ann/P1/AudioRecordings/o1.wav",
                                             "/UserData/Users/bob/P1/AudioRecordings/b1.wav"}));
        QCOMPARE(f.rows(), (QStringList{"o1 false insert =file", "o1/h1 false insert NOTSUBMIT =file"}));
        const QString bobFile = TavrixManager::recordingsFolderPath(content(), "bob", kProduct) + "/b1.wav";
        QCOMPARE(readFile(bobFile), bytesOf("b1"));

        // Listed for the page with the new address.
        const QList<VO> listed = Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(kUser, kProduct, "1");
        QCOMPARE(listed.size(), 1);
        QCOMPARE(QUrl(listed.first().fileLocalPath).toLocalFile(), f.pageFile("o1"));

        // And synced from there.
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(f.serverRecordings(), (QStringList{"o1", "o1/h1:NOTSUBMIT"}));
        for (const Service::Recording &r : f.service->recordings())
            QCOMPARE(r.bytes, bytesOf(r.submission ? r.object + u'-' + r.hotspot : r.object));
        QCOMPARE(f.rows(), (QStringList{"o1 true update =file", "o1/h1 true update NOTSUBMIT =file"}));
        QCOMPARE(f.files(), (QStringList{"o1-h1.wav", "o1.wav"}));
        QCOMPARE(window.told.size(), 1);
    }

    // A start after a run that was killed anywhere finishes the move; one
    // more start changes nothing.
    void interruptedRunIsFinished_data()
    {
        QTest::addColumn<Arrange>("interruption");
        QTest::newRow("not begun") << Arrange([] {});
        QTest::newRow("folder moved, rows not") << Arrange([] {
            QVERIFY(moveFile(oldFolder(kUser), TavrixManager::recordingsFolderPath(content(), kUser, kProduct)));
        });
        QTest::newRow("one file moved, rows not") << Arrange([] {
            const QString folder = TavrixManager::recordingsFolderPath(content(), kUser, kProduct);
            QVERIFY(moveFile(oldFolder(kUser) + "/o1.wav", folder + "/o1.wav"));
        });
        QTest::newRow("rows rewritten, files not") << Arrange([] {
            QCOMPARE(RecordingsTables::rewriteStoredPaths(UserDataMigration::migratedStoredPath), 3);
        });
        QTest::newRow("two files moved, rows rewritten") << Arrange([] {
            const QString folder = TavrixManager::recordingsFolderPath(content(), kUser, kProduct);
            QVERIFY(moveFile(oldFolder(kUser) + "/o1.wav", folder + "/o1.wav"));
            QVERIFY(moveFile(oldFolder(kUser) + "/o2.wav", folder + "/o2.wav"));
            QCOMPARE(RecordingsTables::rewriteStoredPaths(UserDataMigration::migratedStoredPath), 3);
        });
        // An older version's unpack set the product folder's "UserData"
        // aside and was killed before it put it back.
        QTest::newRow("set aside by an interrupted unpack") << Arrange([] {
            QVERIFY(QDir().rename(content() + "/ann/UserData", content() + "/.ann.UserData-0123456789ab"));
        });
    }
    void interruptedRunIsFinished()
    {
        QFETCH(Arrange, interruption);
        QVERIFY(writeFile(content() + "/ann/OPS/page.html", "<p/>"));
        for (const char *object : {"o1", "o2", "o3"})
            oldPage(object);
        interruption();
        if (QTest::currentTestFailed())
            return;

        const UserDataMigration::Result first = UserDataMigration::run();
        QCOMPARE(first.keptInPlace, 0);
        const QStringList expected{"o1 false insert =file", "o2 false insert =file", "o3 false insert =file"};
        QCOMPARE(f.rows(), expected);
        QCOMPARE(f.files(), (QStringList{"o1.wav", "o2.wav", "o3.wav"}));
        // Nothing is left anywhere else but the product's own content.
        QCOMPARE(f.strayFiles(), QStringList{content() + "/ann/OPS/page.html"});

        const UserDataMigration::Result second = UserDataMigration::run();
        QCOMPARE(second.movedFolders, 0);
        QCOMPARE(second.keptInPlace, 0);
        QCOMPARE(second.rewrittenRows, 0);
        QCOMPARE(f.rows(), expected);
        QCOMPARE(f.files(), (QStringList{"o1.wav", "o2.wav", "o3.wav"}));
    }

    // Folders of the old layout that hold nothing, planted so or left by a
    // run stopped between two removals, go with the move.
    void emptyOldFoldersGo_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("product folder") << QStringList{"/bob/UserData/P1"};
        QTest::newRow("recordings folder") << QStringList{"/bob/UserData/P1/AudioRecordings"};
        QTest::newRow("UserData") << QStringList{"/bob/UserData"};
        QTest::newRow("beside a product's content") << QStringList{"/ann/UserData/P2"};
        QTest::newRow("several") << QStringList{"/bob/UserData/P1", "/bob/UserData/P2/AudioRecordings", "/carl/UserData"};
        QTest::newRow("set aside, product folder") << QStringList{"/.bob.UserData-0123456789ab/P1"};
        QTest::newRow("set aside, its UserData") << QStringList{"/.bob.UserData-0123456789ab/UserData"};
        QTest::newRow("set aside, empty") << QStringList{"/.bob.UserData-0123456789ab"};
    }
    void emptyOldFoldersGo()
    {
        QFETCH(QStringList, folders);
        QVERIFY(writeFile(content() + "/ann/OPS/page.html", "<p/>"));
        oldPage("o1");
        oldPage("d1", "dora");
        for (const QString &folder : std::as_const(folders))
            QVERIFY(QDir().mkpath(content() + folder));

        const UserDataMigration::Result result = UserDataMigration::run();
        QCOMPARE(result.keptInPlace, 0);
        QCOMPARE(emptyFolders(), QStringList());
        QCOMPARE(QDir(content()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter("UserData"),
                 QStringList{"UserData"});
        QVERIFY(!QFileInfo::exists(content() + "/dora"));
        QCOMPARE(readFile(TavrixManager::recordingsFolderPath(content(), "dora", kProduct) + "/d1.wav"), bytesOf("d1"));
        QCOMPARE(f.files(), QStringList{"o1.wav"});
    }

    // Tables that cannot take the new paths (a full disk) keep the files
    // where their rows find them, and the log says so; the next start with
    // room moves both.
    void filesWaitForTheirRows()
    {
        oldPage("o1");
        oldSubmission("o1", "h1");
        oldPage("b1", "bob");
        const QStringList before = storedPaths();
        {
            LogCapture log;
            sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) { sqlite3_commit_hook(db, [](void *) { return 1; }, nullptr); });
            const UserDataMigration::Result refused = UserDataMigration::run();
            sqlite::Database::setOpenObserverForTesting(nullptr);
            QCOMPARE(refused.rewrittenRows, -1);
            QCOMPARE(refused.movedFolders, 0);
            QCOMPARE(refused.keptInPlace, 2);
            QCOMPARE(log.countContaining("Users' recordings stay in the product folders"), 1);
        }
        QCOMPARE(storedPaths(), before);
        QCOMPARE(readFile(oldFolder(kUser) + "/o1.wav"), bytesOf("o1"));
        QCOMPARE(readFile(oldFolder(kUser) + "/o1-h1.wav"), bytesOf("o1-h1"));
        QCOMPARE(readFile(oldFolder("bob") + "/b1.wav"), bytesOf("b1"));

        const UserDataMigration::Result moved = UserDataMigration::run();
        QCOMPARE(moved.rewrittenRows, 3);
        QCOMPARE(moved.movedFolders, 2);
        QCOMPARE(f.rows(), (QStringList{"o1 false insert =file", "o1/h1 false insert NOTSUBMIT =file"}));
        QCOMPARE(f.files(), (QStringList{"o1-h1.wav", "o1.wav"}));
        QVERIFY(!QFileInfo::exists(content() + "/bob"));
    }

    // A name the new place already holds is never overwritten, and the old
    // file stays where it was: both survive.
    void takenNameKeepsBothFiles()
    {
        oldPage("o1");
        oldPage("o2");
        const QString folder = TavrixManager::recordingsFolderPath(content(), kUser, kProduct);
        QVERIFY(writeFile(folder + "/o1.wav", "newer"));

        const UserDataMigration::Result result = UserDataMigration::run();
        QCOMPARE(result.keptInPlace, 1);
        QCOMPARE(readFile(folder + "/o1.wav"), QByteArray("newer"));
        QCOMPARE(readFile(folder + "/o2.wav"), bytesOf("o2"));
        QCOMPARE(readFile(oldFolder(kUser) + "/o1.wav"), bytesOf("o1"));
        QCOMPARE(UserDataMigration::run().keptInPlace, 1);
        QCOMPARE(readFile(oldFolder(kUser) + "/o1.wav"), bytesOf("o1"));
    }

    // Links in the old layout are neither followed nor moved.
    void linksStay()
    {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("AudioRecordings/x.wav"), "outside"));
        QVERIFY(QDir().mkpath(content() + "/eve/UserData/P1"));
        QVERIFY(QFile::link(outside.filePath("AudioRecordings"), content() + "/eve/UserData/P1/AudioRecordings"));
        QVERIFY(QFile::link(outside.path(), content() + "/mallory"));

        UserDataMigration::run();
        QCOMPARE(readFile(outside.filePath("AudioRecordings/x.wav")), QByteArray("outside"));
        QVERIFY(QFileInfo(content() + "/eve/UserData/P1/AudioRecordings").isSymLink());
        QVERIFY(!QFileInfo::exists(TavrixManager::usersDataFolder(content()) + "/eve"));
        QVERIFY(!QFileInfo::exists(TavrixManager::usersDataFolder(content()) + "/mallory"));
    }

    // A link on the way to the users' folder (at "UserData", "Users" or the
    // user's own folder) is not followed: by the move nor by the folder made
    // for new recordings; nothing lands outside the data folder.
    void linkAboveTheRecordingsIsRefused_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("UserData") << QStringLiteral("/UserData");
        QTest::newRow("Users") << QStringLiteral("/UserData/Users");
        QTest::newRow("the user's folder") << QStringLiteral("/UserData/Users/ann");
    }

    void linkAboveTheRecordingsIsRefused()
    {
        QFETCH(QString, linked);
        QTemporaryDir outside;
        const QString link = content() + linked;
        QVERIFY(QDir(content() + "/UserData").removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(outside.path(), link));
        oldPage("o1");

        const UserDataMigration::Result result = UserDataMigration::run();
        QCOMPARE(result.movedFolders, 0);
        QCOMPARE(result.keptInPlace, 1);
        QCOMPARE(readFile(oldFolder(kUser) + "/o1.wav"), bytesOf("o1"));
        QCOMPARE(store()->setDirectoryPathForUserDataForProduct(kProduct), QString());
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFile::remove(link));
    }

    void storedPathForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("migrated");
        QTest::newRow("old page recording") << "/ann/UserData/P1/AudioRecordings/Page 1.wav"
                                            << "/UserData/Users/ann/P1/AudioRecordings/Page 1.wav";
        QTest::newRow("old, user named UserData") << "/UserData/UserData/P1/AudioRecordings/x.wav"
                                                  << "/UserData/Users/UserData/P1/AudioRecordings/x.wav";
        QTest::newRow("old, deeper file") << "/ann/UserData/P1/AudioRecordings/a/x.wav"
                                          << "/UserData/Users/ann/P1/AudioRecordings/a/x.wav";
        QTest::newRow("new form") << "/UserData/Users/ann/P1/AudioRecordings/x.wav"
                                  << "/UserData/Users/ann/P1/AudioRecordings/x.wav";
        QTest::newRow("new form, user UserData, product UserData")
            << "/UserData/Users/UserData/UserData/AudioRecordings/x.wav" << "/UserData/Users/UserData/UserData/AudioRecordings/x.wav";
        QTest::newRow("not a recording") << "/ann/UserData/P1/Other/x.wav" << "/ann/UserData/P1/Other/x.wav";
        QTest::newRow("no file") << "/ann/UserData/P1/AudioRecordings" << "/ann/UserData/P1/AudioRecordings";
        QTest::newRow("unsafe user") << "/../UserData/P1/AudioRecordings/x.wav" << "/../UserData/P1/AudioRecordings/x.wav";
        QTest::newRow("empty") << "" << "";
    }
    void storedPathForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, migrated);
        QCOMPARE(UserDataMigration::migratedStoredPath(stored), migrated);
    }
};

TAVRIX_TEST(UserDataMigrationTest)
#include "UserDataMigrationTest.moc"
