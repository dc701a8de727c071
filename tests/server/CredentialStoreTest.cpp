#include "../app/CoreFixture.h"
#include "FakeKeychain.h"
#include "TestMain.h"

#include "platform/CredentialStore.h"
#include "platform/Keychain.h"

#include <QElapsedTimer>
#include <QFile>

using namespace core;

class CredentialStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        drain();
    }

    void keptInTheKeychainNotInTheSettings()
    {
        fake::Keychain keychain;
        CredentialStore::setPassword(QStringLiteral("s3cret pass"));
        QCOMPARE(keychain.secret(CredentialStore::key()), QStringLiteral("s3cret pass"));
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("s3cret pass"));
        QVERIFY(!CredentialStore::isSessionOnly());
        store()->writeAppSettings();
        drain();
        QFile settings(store()->strAppSettingsPath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("s3cret pass"));

        CredentialStore::removePassword();
        QVERIFY(!keychain.contains(CredentialStore::key()));
        QVERIFY(!CredentialStore::password().has_value());
        CredentialStore::removePassword(); // nothing there: no harm
    }

    // An empty password is a stored password all the same.
    void emptyPasswordIsStored()
    {
        fake::Keychain keychain;
        CredentialStore::setPassword(QString());
        QVERIFY(CredentialStore::password().has_value());
        QCOMPARE(*CredentialStore::password(), QString());
    }

    // Without a keychain the password lives in memory for the session, and
    // the log says so once.
    void withoutKeychainInMemoryForTheSession()
    {
        fake::Keychain keychain;
        keychain.setAvailable(false);
        LogCapture log;
        QVERIFY(!CredentialStore::password().has_value());
        CredentialStore::setPassword(QStringLiteral("first"));
        CredentialStore::setPassword(QStringLiteral("second"));
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("second"));
        QVERIFY(CredentialStore::isSessionOnly());
        QCOMPARE(log.countContaining("kept in memory for this session only"), 1);
        QVERIFY(!log.all().contains("second"));
        // Once in memory, it stays there even if the keychain comes back.
        keychain.setAvailable(true);
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("second"));
        QCOMPARE(keychain.writeCount(), 0);
        CredentialStore::removePassword();
        QVERIFY(!CredentialStore::password().has_value());
    }

    // Secrets under different keys live apart, in the keychain and in the
    // memory of a session without one.
    void secretsByKey_data()
    {
        QTest::addColumn<bool>("keychainAvailable");
        QTest::newRow("keychain") << true;
        QTest::newRow("memory only") << false;
    }
    void secretsByKey()
    {
        QFETCH(bool, keychainAvailable);
        fake::Keychain keychain;
        keychain.setAvailable(keychainAvailable);
        CredentialStore::setPassword(QStringLiteral("pw"));
        CredentialStore::setSecret(QStringLiteral("provider"), QStringLiteral("{\"code\":\"c\"}"));
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("pw"));
        QCOMPARE(CredentialStore::secret(QStringLiteral("provider")).value_or(QString()), QStringLiteral("{\"code\":\"c\"}"));
        QCOMPARE(keychain.contains(QStringLiteral("provider")), keychainAvailable);

        CredentialStore::removeSecret(QStringLiteral("provider"));
        QVERIFY(!CredentialStore::secret(QStringLiteral("provider")).has_value());
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("pw"));
        CredentialStore::removePassword();
        QVERIFY(!CredentialStore::password().has_value());
    }

    // A new process (here: a fresh keychain) starts without the memory copy.
    void memoryCopyIsNotCarriedOver()
    {
        {
            fake::Keychain gone;
            gone.setAvailable(false);
            CredentialStore::setPassword(QStringLiteral("volatile"));
        }
        fake::Keychain keychain;
        QVERIFY(!CredentialStore::password().has_value());
        QVERIFY(!CredentialStore::isSessionOnly());
    }

    // The real keychain on a machine without any Secret Service gives up at
    // once and the store falls back to memory.
    void secretServiceAbsent()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        SecretServiceKeychain keychain(QStringLiteral("TavrixTest"), 10000);
        QElapsedTimer timer;
        timer.start();
        QString secret;
        const Keychain::Result result = keychain.readPassword(QStringLiteral("credentials"), &secret);
        QVERIFY2(result == Keychain::Result::Unavailable || result == Keychain::Result::Failed, qPrintable(QString::number(int(result))));
        QVERIFY(timer.elapsed() < 5000);

        LogCapture log;
        CredentialStore::setPassword(QStringLiteral("pw"));
        QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("pw"));
        QVERIFY(CredentialStore::isSessionOnly());
        QCOMPARE(log.countContaining("kept in memory for this session only"), 1);
    }
};

TAVRIX_TEST(CredentialStoreTest)
#include "CredentialStoreTest.moc"
