// A second start on the same data folder sweeps the leftovers of killed
// work while a first program still works there: what the first has in
// progress (a settings write's temporary file, an unpacking's staging
// folder) is told apart from what a kill left, across processes.
#include "TestMain.h"

#include "CoreFixture.h"
#include "TestZip.h"

#include "downloads/LeftoverSweep.h"
#include "util/FolderSwap.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QProcess>

#include <limits>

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
