// A download whose program is killed in the middle of the transfer resumes
// in the next program from the bytes the first one left.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include <QProcess>

#include <signal.h>

using namespace downloadtest;

class DownloadKillTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.reset(); }

    void killedProgramResumesInTheNext()
    {
        constexpr int size = 4 * 1024 * 1024;
        constexpr int stall = 1536 * 1024;
        const QByteArray file = noise(size, 21);
        const QVariantMap record = f.addProduct("201", file, {{"folder", false}, {"downloadPath", f.tenant->packageUrl("201.pdf")}});
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(stall).forNext(1).onlyFor("201"));
        // The child reads the token and the language from the settings file.
        store()->writeAppSettings();
        drain();

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::testProgram("TAVRIX_DOWNLOAD_CHILD"), {"201", record.value("downloadPath").toString(), "false"});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialFile("201")).size(), qint64(stall), 20000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        f.server.releaseStalledAnswers();
        QVERIFY(!QFileInfo::exists(contentFolder() + "/201/201.pdf"));

        // This program takes over: it asks for the rest only.
        DownloadsFixture::startDownload("201");
        drain();

        const auto requests = f.server.requests("/content/201.pdf");
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests.first().header("range"), QString());
        QCOMPARE(requests.last().header("range"), QStringLiteral("bytes=%1-").arg(stall));
        QCOMPARE(sha256(readFile(contentFolder() + "/201/201.pdf")), sha256(file));
        QVERIFY(!QFileInfo::exists(partialFile("201")));
        QCOMPARE(shelf()->productRecord("201").value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(f.alerts->count(), 0);
    }
};

TAVRIX_TEST(DownloadKillTest)
#include "DownloadKillTest.moc"
