// A second start on the same data folder sweeps the leftovers of killed
// work while a first program still works there: what the first has in
// progress (a settings write's temporary file, an unpacking's staging
// folder, recordings set aside while their product unpacks, a schema
// upgrade's working copy) is told apart from what a kill left, across
// processes.
#include "TestMain.h"

#include "CoreFixture.h"
#include "LogCapture.h"
#include "TestZip.h"

#include "downloads/LeftoverSweep.h"
#include "productdb/AppUpgrade.h"
#include "productdb/Sqlite.h"
#include "util/FolderSwap.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <memory>

using namespace core;

namespace {

// The first program, stopped in the middle of its work.
class FirstProgram
{
public:
    explicit FirstProgram(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testsupport::testProgram("TAVRIX_WORK_CHILD"), arguments);
    }
    ~FirstProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    // Whether it stopped halfway through its work.
    bool held()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return false;
        }
        return m_process.readLine().trimmed() == "held";
    }
    // Lets it finish; its last word.
    QString finish()
    {
        m_process.write("go\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000))
            return QStringLiteral("did not finish");
        return QString::fromUtf8(m_process.readAll().trimmed());
    }

private:
    QProcess m_process;
};

QStringList namesIn(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The second start's sweep, as late as can be: everything older counts.
void sweepAsASecondStart()
{
    LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
}

bool writeSecondStartFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readSecondStartFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A product folder of an older layout: content, and recordings of the user
// named like the product under "UserData".
const QStringList kKeptRecordings{"r1.m4a", "r2.m4a", "r3.m4a", "r4.m4a", "r5.m4a"};

QString recordingPath(const QString &productFolder, const QString &name)
{
    return productFolder + "/UserData/79/AudioRecordings/" + name;
}

bool writeOldLayoutProduct(const QString &productFolder)
{
    bool ok = writeSecondStartFile(productFolder + "/OPS/old.html", "old");
    for (const QString &name : kKeptRecordings)
        ok = writeSecondStartFile(recordingPath(productFolder, name), "voice " + name.toUtf8()) && ok;
    return ok;
}

QStringList recordingsLost(const QString &productFolder)
{
    QStringList lost;
    for (const QString &name : kKeptRecordings) {
        if (readSecondStartFile(recordingPath(productFolder, name)) != "voice " + name.toUtf8())
            lost << name;
    }
    return lost;
}

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

int schemaVersion(const QString &path)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
    sqlite::Statement version(db, QStringLiteral("PRAGMA user_version"));
    return version.next() ? version.intValue(0) : -1;
}

// A thread is waited for before it goes, even when the test ends early
// (the first program's end then lets it finish).
struct JoinedThread
{
    std::unique_ptr<QThread> thread;
    ~JoinedThread()
    {
        if (thread)
            thread->wait();
    }
};

} // namespace

class SecondStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        drain(); // this process's own writes are done
        QVERIFY(!store()->dataDownloadPath().isEmpty());
    }

    void settingsWriteInProgressStays()
    {
        const QString settings = store()->dataDownloadPath() + "/.Second.plist";
        FirstProgram first({"settings", settings});
        QVERIFY(first.held());
        QCOMPARE(namesIn(store()->dataDownloadPath(), ".Second.plist.saving-*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(namesIn(store()->dataDownloadPath(), ".Second.plist.saving-*").size(), 1);
        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QCOMPARE(readPlist(settings).value("written").toString(), QStringLiteral("first"));
        QVERIFY(namesIn(store()->dataDownloadPath(), ".Second.plist.saving-*").isEmpty());
    }

    void unpackingInProgressStays()
    {
        const QString data = store()->dataDownloadPath();
        const QString package = data + "/77.zip";
        QVERIFY(testzip::write(package, {{"one.txt", "one"}, {"deep/two.txt", "two"}, {"deep/er/three.txt", "three"}}));
        const QString destination = data + "/77";
        FirstProgram first({"unpack", package, destination});
        QVERIFY(first.held());
        QCOMPARE(namesIn(data, ".77.unpacking-*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(namesIn(data, ".77.unpacking-*").size(), 1);
        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QVERIFY(QFile::exists(destination + "/deep/er/three.txt"));
        QVERIFY(namesIn(data, ".77.unpacking-*").isEmpty());
    }

    // A product folder of the older layout unpacks while a second start
    // sweeps: the recordings set aside are the unpacking's to put back.
    void recordingsSetAsideForAnUnpackingStay()
    {
        const QString content = store()->productDownloadPath();
        const QString folder = content + "/79";
        const QString package = store()->dataDownloadPath() + "/79.zip";
        QVERIFY(writeOldLayoutProduct(folder));
        QVERIFY(testzip::write(package, {{"79/OPS/page.html", "new"}, {"79/OPS/two.html", "two"}, {"79/OPS/three.html", "three"}}));
        FirstProgram first({"unpack-product", package, "79", folder});
        QVERIFY(first.held());
        QCOMPARE(namesIn(content, ".79.UserData-*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(namesIn(content, ".79.UserData-*").size(), 1);
        QVERIFY(!QFileInfo::exists(folder + "/UserData"));
        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QCOMPARE(recordingsLost(folder), QStringList());
        QCOMPARE(readSecondStartFile(folder + "/OPS/page.html"), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(folder + "/OPS/old.html"));
        QCOMPARE(namesIn(content, ".79.*"), QStringList());
    }

    // Two starts upgrade the same databases at once: the second waits for
    // the first's step and leaves its working copy alone; both end on the
    // new schema, with every row.
    void overlappingUpgradesBothLand()
    {
        const QString data = store()->dataDownloadPath();
        const QString recordings = data + "/AnnotationFilesData.db";
        const QString copy = data + "/AnnotationFilesData_copy.db";
        {
            sqlite::Database db(recordings, sqlite::OpenMode::ReadWriteCreate);
            QVERIFY(db.exec("CREATE TABLE AnnotationFilesData (userID TEXT, productID TEXT, objectID TEXT, transactionID TEXT, "
                            "pageTitle TEXT, fileDownloadPath TEXT, fileLocalPath TEXT, fileChecksum TEXT, actionType TEXT, "
                            "resourceType TEXT, isDirty TEXT);"
                            "INSERT INTO AnnotationFilesData (userID, productID, objectID) VALUES ('ann', '11', 'o1');"
                            "PRAGMA user_version = 0"));
        }
        JoinedThread second;
        FirstProgram first({"upgrade", data, store()->readerDataPath()});
        QVERIFY(first.held());
        const ino_t firstCopy = inodeOf(copy);
        QVERIFY(firstCopy != 0);

        LogCapture log;
        auto done = std::make_shared<std::atomic<bool>>(false);
        second.thread.reset(QThread::create([done] {
            AppUpgrade upgrade;
            upgrade.upgradeDatabases();
            *done = true;
        }));
        second.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(*done || log.countContaining("Waiting for the upgrade of " + data + "/") > 0, 60000);
        QCOMPARE(inodeOf(copy), firstCopy);

        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QVERIFY(second.thread->wait(60000));
        QVERIFY(*done);
        QCOMPARE(schemaVersion(recordings), 2000);
        sqlite::Database db(recordings, sqlite::OpenMode::ReadOnly);
        sqlite::Statement row(db, QStringLiteral("SELECT userID FROM AnnotationFilesData"));
        QVERIFY(row.next());
        QCOMPARE(row.text(0), QStringLiteral("ann"));
        QCOMPARE(namesIn(data, "*_copy*"), QStringList());
    }

    // A second start's sweep that looks in the moment between the making of
    // an unpacking folder and its locking takes it, still empty: the
    // unpacking makes another and ends whole, keeping the recordings it set
    // aside.
    void unpackingFolderSweptAsItWasMade()
    {
        const QString content = store()->productDownloadPath();
        const QString folder = content + "/81";
        const QString package = store()->dataDownloadPath() + "/81.zip";
        QVERIFY(writeOldLayoutProduct(folder));
        QVERIFY(testzip::write(package, {{"81/OPS/page.html", "new"}, {"81/OPS/two.html", "two"}}));
        FirstProgram first({"at-making", ".81.unpacking-", "unpack-product", package, "81", folder});
        QVERIFY(first.held());
        QCOMPARE(namesIn(content, ".81.unpacking-*").size(), 1);
        QCOMPARE(namesIn(content, ".81.UserData-*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QCOMPARE(recordingsLost(folder), QStringList());
        QCOMPARE(readSecondStartFile(folder + "/OPS/page.html"), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(folder + "/OPS/old.html"));
        QCOMPARE(namesIn(content, ".81.*"), QStringList());
    }

    // The same for an upgrade's working copy: the session still runs on the
    // upgraded databases.
    void workingCopySweptAsItWasMade()
    {
        const QString data = store()->dataDownloadPath();
        FirstProgram first({"at-making", "_copy.", "upgrade", data, store()->readerDataPath()});
        QVERIFY(first.held());
        QCOMPARE(namesIn(data, "*_copy.*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(first.finish(), QStringLiteral("ok"));
        QCOMPARE(namesIn(data, "*_copy*"), QStringList());
    }

    // Recordings a killed unpacking set aside go back into their folder.
    void recordingsOfAKilledUnpackingComeBack()
    {
        const QString content = store()->productDownloadPath();
        const QString folder = content + "/80";
        const QString package = store()->dataDownloadPath() + "/80.zip";
        QVERIFY(writeOldLayoutProduct(folder));
        QVERIFY(testzip::write(package, {{"80/OPS/page.html", "new"}, {"80/OPS/two.html", "two"}}));
        {
            FirstProgram first({"unpack-product", package, "80", folder});
            QVERIFY(first.held());
        }
        QCOMPARE(namesIn(content, ".80.UserData-*").size(), 1);

        sweepAsASecondStart();

        QCOMPARE(recordingsLost(folder), QStringList());
        QCOMPARE(readSecondStartFile(folder + "/OPS/old.html"), QByteArray("old"));
        QCOMPARE(namesIn(content, ".80.*"), QStringList());
    }

    // What a killed program left goes at the next start, as before.
    void killedWorkGoes()
    {
        const QString data = store()->dataDownloadPath();
        const QString package = data + "/78.zip";
        QVERIFY(testzip::write(package, {{"one.txt", "one"}}));
        {
            FirstProgram first({"unpack", package, data + "/78"});
            QVERIFY(first.held());
        }
        {
            FirstProgram first({"settings", data + "/.TenantConfig.plist"});
            QVERIFY(first.held());
        }
        QCOMPARE(namesIn(data, ".78.unpacking-*").size(), 1);
        QCOMPARE(namesIn(data, ".TenantConfig.plist.saving-*").size(), 1);

        sweepAsASecondStart();

        QVERIFY(namesIn(data, ".78.unpacking-*").isEmpty());
        QVERIFY(namesIn(data, ".TenantConfig.plist.saving-*").isEmpty());
    }
};

TAVRIX_TEST(SecondStartTest)
#include "SecondStartTest.moc"
