// The real keychain against a real Secret Service (run by
// with-secret-service.sh, see area.cmake).
#include "../app/CoreFixture.h"
#include "TestMain.h"

#include "app/SSOLoginData.h"
#include "platform/CredentialStore.h"
#include "platform/Keychain.h"

#include <QFile>
#include <QProcess>

#define TAVRIX_SECRET_SERVICE_TEST(Class) TAVRIX_TEST(Class)

using namespace core;

class SecretServiceKeychainTest : public QObject
{
    Q_OBJECT

    // What the Secret Service holds for the key, asked with its own tool.
    static QString lookUp(const QString &key)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"), key});
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TAVRIX_SECRET_SERVICE") != QLatin1String("1"))
            TAVRIX_SKIP_MISSING("needs a Secret Service: run through tests/server/with-secret-service.sh");
        startCore();
        drain();
    }

    void roundTrip()
    {
        SecretServiceKeychain keychain(QStringLiteral("Tavrix"));
        QString secret;
        QCOMPARE(keychain.readPassword(QStringLiteral("round-trip"), &secret), Keychain::Result::NotFound);
        QCOMPARE(keychain.writePassword(QStringLiteral("round-trip"), QStringLiteral("ünïcode & +/= pass")), Keychain::Result::Ok);
        QCOMPARE(keychain.readPassword(QStringLiteral("round-trip"), &secret), Keychain::Result::Ok);
        QCOMPARE(secret, QStringLiteral("ünïcode & +/= pass"));
        QCOMPARE(keychain.writePassword(QStringLiteral("round-trip"), QStringLiteral("second")), Keychain::Result::Ok);
        QCOMPARE(keychain.readPassword(QStringLiteral("round-trip"), &secret), Keychain::Result::Ok);
        QCOMPARE(secret, QStringLiteral("second"));
        QCOMPARE(keychain.deletePassword(QStringLiteral("round-trip")), Keychain::Result::Ok);
        QCOMPARE(keychain.readPassword(QStringLiteral("round-trip"), &secret), Keychain::Result::NotFound);
    }

    // The stored password is in the Secret Service, not in the settings
    // file, and it is not kept in memory.
    void storedPasswordLivesInTheSecretService()
    {
        Keychain::setCurrent(nullptr);
        CredentialStore::setPassword(QStringLiteral("Correct-Horse-7"));
        QVERIFY(!CredentialStore::isSessionOnly());
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("Correct-Horse-7"));
        QCOMPARE(lookUp(CredentialStore::key()), QStringLiteral("Correct-Horse-7"));
        store()->writeAppSettings();
        drain();
        QFile settings(store()->strAppSettingsPath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("Correct-Horse-7"));

        CredentialStore::removePassword();
        QVERIFY(!CredentialStore::password().has_value());
        QVERIFY(lookUp(CredentialStore::key()).isEmpty());
    }

    // The provider data of a single-sign-on sign-in are in the Secret
    // Service, the settings file holds only the login type, and both come
    // back from the settings file read again.
    void singleSignOnDataLiveInTheSecretService()
    {
        Keychain::setCurrent(nullptr);
        SSOLoginData *sso = SSOLoginData::sharedInstance();
        sso->cacheSSOData({{"accessToken", "hw-Secret-Code-42"}}, 5);
        sso->saveCachedSSODataToSandBox();
        drain();
        QVERIFY(lookUp(SSOLoginData::savedEntryKey()).contains(QStringLiteral("hw-Secret-Code-42")));
        QFile settings(store()->strAppSettingsPath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("hw-Secret-Code-42"));

        sso->clearSSOCachedData();
        store()->createSettingsPlistFile(); // as a restart reads it
        sso->loadSSODataFromSandBox();
        QCOMPARE(sso->dicSSOData(), (QVariantMap{{"accessToken", "hw-Secret-Code-42"}}));
        QCOMPARE(sso->loginType(), qint64(5));

        sso->clearSSOSandBoxData();
        QVERIFY(lookUp(SSOLoginData::savedEntryKey()).isEmpty());
    }

    // Jobs may come from any thread, the serial queues included.
    void fromASerialQueue()
    {
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        std::optional<QString> read;
        queue.async([&] {
            CredentialStore::setPassword(QStringLiteral("from-queue"));
            read = CredentialStore::password();
            CredentialStore::removePassword();
        });
        queue.waitUntilIdle();
        QCOMPARE(read.value_or(QString()), QStringLiteral("from-queue"));
    }
};

TAVRIX_SECRET_SERVICE_TEST(SecretServiceKeychainTest)
#include "SecretServiceKeychainTest.moc"
