// The real program on a machine whose network library is missing or broken
// (a libcurl.so.4 that is empty, of random bytes, or a shared library
// without curl's functions, found first through LD_LIBRARY_PATH): it says
// so in the log and in an alert in the user's language and keeps running,
// its requests fail instead of waiting for ever, and a crash then still
// writes its report. The executable lends its curl names to no other
// library (the crash reporter's symbol lookup would call into them).
#include "CrashedProgram.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "app/Language.h"
#include "util/PropertyList.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>

using namespace crashtest;

class NetworkLibraryMissingTest : public QObject
{
    Q_OBJECT

    fake::TenantServer m_server;
    std::unique_ptr<fake::Tenant> m_tenant;

    static QByteArray randomBytes()
    {
        QRandomGenerator generator(7);
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(generator.bounded(256));
        bytes[0] = 'R'; // not an ELF header by chance
        return bytes;
    }

    static QByteArray notCurl()
    {
        QFile file(testsupport::testProgram("TAVRIX_NOT_CURL"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        m_tenant = std::make_unique<fake::Tenant>(m_server);
        QVERIFY(m_server.start());
        QVERIFY(!notCurl().isEmpty());
    }

    void theProgramSaysSoAndStillReportsACrash_data()
    {
        QTest::addColumn<QByteArray>("library");
        QTest::addColumn<QString>("language");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("en");
        QTest::newRow("random bytes") << randomBytes() << QStringLiteral("fr");
        QTest::newRow("no curl functions") << notCurl() << QStringLiteral("de");
    }

    void theProgramSaysSoAndStillReportsACrash()
    {
        QFETCH(QByteArray, library);
        QFETCH(QString, language);
        const QString home = QDir::homePath() + QStringLiteral("/data-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString libraries = home + QStringLiteral("/lib");
        QVERIFY(QDir().mkpath(libraries));
        QFile broken(libraries + QStringLiteral("/libcurl.so.4"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        QCOMPARE(broken.write(library), library.size());
        broken.close();
        // The user chose the language before.
        const QString settings = home + QStringLiteral("/Tavrix/Downloaded_Data");
        QVERIFY(QDir().mkpath(settings));
        QVERIFY(PropertyList::writeAtomically(settings + QStringLiteral("/.Settings.plist"),
                                              QVariantMap{{QStringLiteral("AppleLanguage"), language}}));
        // A school named before: the start asks its configuration, the
        // transport's first call (before a school is named it asks nothing).
        const QVariantMap tenant{{QStringLiteral("appId"), QStringLiteral("demo")},
                                 {QStringLiteral("tenantPrimaryDomain"), QUrl(m_server.baseUrl()).authority()},
                                 {QStringLiteral("httpsEnabled"), QStringLiteral("false")}};
        QVERIFY(PropertyList::writeAtomically(settings + QStringLiteral("/.TenantConfig.plist"),
                                              QVariantMap{{QStringLiteral("object"), tenant}}));
        const QString alert = Language::loadTable(language).value(QStringLiteral("ID_ERROR_NETWORK_LIBRARY"));
        QVERIFY(!alert.isEmpty());

        // The symbol lookup of a crash would ask this server, through the
        // network library.
        SilentServer symbols;
        QVERIFY(symbols.listen());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), m_tenant->configurationEndpointUrl());
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
        environment.insert(QStringLiteral("DEBUGINFOD_URLS"), symbols.url());
        ProgramUnderTest program(home, environment);
        program.start();

        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(QLatin1String("Alert: ") + alert) || !program.running(), kProgramStartMs);
        QVERIFY2(program.running(), qPrintable(program.output()));
        // The log has the loader's own words.
        QVERIFY2(program.output().contains(QLatin1String("[critical] The network library could not be loaded")), qPrintable(program.output()));
        // The start's request for the tenant's configuration ended with the
        // reason instead of waiting for ever.
        QTRY_VERIFY_WITH_TIMEOUT(
            program.output().contains(QLatin1String("Tenant configuration answer: status 0, The network library could not be loaded")),
            kProgramStartMs);
        QCOMPARE(m_server.requestCount(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(program.reportsCrashes(), kProgramStartMs);
        program.crash();
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), kProgramStartMs);
        QCOMPARE(program.process().exitStatus(), QProcess::CrashExit);
        const QStringList reports = program.reports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(program.report(reports.first()).contains("Signal: 11 (SEGV)\n"));
        QCOMPARE(symbols.connections(), 0);
    }

    // With the network up, a request that got no answer is the missing
    // library's doing: the alert a sign-in ends with repeats the library's
    // message, in the user's language, and never says "no internet
    // connection".
    void aRequestsAlertRepeatsTheLibrarysMessage()
    {
        const QString home = QDir::homePath() + QStringLiteral("/data-request-alert");
        const QString libraries = home + QStringLiteral("/lib");
        QVERIFY(QDir().mkpath(libraries));
        QFile broken(libraries + QStringLiteral("/libcurl.so.4"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.close();
        const QString settings = home + QStringLiteral("/Tavrix/Downloaded_Data");
        QVERIFY(QDir().mkpath(settings));
        QVERIFY(PropertyList::writeAtomically(settings + QStringLiteral("/.Settings.plist"),
                                              QVariantMap{{QStringLiteral("AppleLanguage"), QStringLiteral("de")}}));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
        child.setProcessEnvironment(environment);
        child.start(testsupport::testProgram("TAVRIX_NO_NETWORK_LIBRARY_CHILD"),
                    {m_server.url(QStringLiteral("/services/configuration/getDeviceConfigInfo.json")).toString()});
        QVERIFY(child.waitForFinished(kProgramStartMs));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
        const QString alert = QStringLiteral("alert ") + Language::loadTable(QStringLiteral("de")).value(QStringLiteral("ID_ERROR_NETWORK_LIBRARY"));
        // The library's own alert when it failed to load, and the sign-in's.
        QCOMPARE(output.split(u'\n', Qt::SkipEmptyParts), (QStringList{QStringLiteral("code 105"), alert, alert}));
        QCOMPARE(m_server.requestCount(), 0);
    }

    // Names the executable exports are found by every library that calls
    // them: its curl functions must not be among them.
    void theProgramLendsNoCurlName()
    {
        QProcess nm;
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), testsupport::testProgram("TAVRIX_PROGRAM")});
        if (!nm.waitForStarted(10000))
            TAVRIX_SKIP_MISSING("nm (binutils) is not installed");
        QVERIFY(nm.waitForFinished(60000));
        QCOMPARE(nm.exitCode(), 0);
        const QList<QByteArray> lines = nm.readAllStandardOutput().split('\n');
        QStringList curlNames;
        for (const QByteArray &line : lines) {
            const QByteArray name = line.split(' ').last();
            if (name.startsWith("curl_"))
                curlNames << QString::fromLatin1(name);
        }
        QVERIFY(lines.size() > 100); // it does export the program's own names
        QVERIFY2(curlNames.isEmpty(), qPrintable(curlNames.join(u' ')));
    }
};

TAVRIX_TEST(NetworkLibraryMissingTest)
#include "NetworkLibraryMissingTest.moc"
