#include "TestMain.h"

#include "util/PasswordEncryption.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <openssl/evp.h>

namespace {

// Runs the openssl command-line tool: the reference the wire format is
// checked against, computed apart from the code under test.
QByteArray openssl(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(5000))
        return QByteArray();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.exitCode() == 0 ? p.readAllStandardOutput().trimmed() : QByteArray();
}

// Key of the IV text: first 32 hex digits of SHA-256 over its ASCII bytes.
QByteArray referenceKey(const QString &iv)
{
    const QByteArray line = openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hex")}, iv.toLatin1());
    return line.split(' ').last().left(32);
}

QByteArray referenceCiphertext(const QByteArray &plain, const QString &iv)
{
    return openssl({QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                    QString::fromLatin1(referenceKey(iv).toHex()), QStringLiteral("-iv"),
                    QString::fromLatin1(iv.toLatin1().toHex()), QStringLiteral("-base64"), QStringLiteral("-A")},
                   plain);
}

QByteArray decrypt(const QString &base64, const QString &iv)
{
    const QByteArray cipher = QByteArray::fromBase64(base64.toLatin1());
    const QByteArray key = referenceKey(iv);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int n = 0;
    int last = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                       reinterpret_cast<const unsigned char *>(iv.toLatin1().constData())) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return "<decryption failed>";
    out.truncate(n + last);
    return out;
}

const QString kIV = QStringLiteral("q0fXkT3nP9sLm2w=");

} // namespace

class PasswordEncryptionTest : public QObject
{
    Q_OBJECT

private slots:
    void ivTextIsSixteenBase64CharactersEndingInPad()
    {
        static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]{15}=$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString iv = PasswordEncryption::generateIVRandomNumber();
            QVERIFY2(base64.match(iv).hasMatch(), qPrintable(iv));
            // 11 random bytes: the encoding decodes back to exactly 11.
            QCOMPARE(QByteArray::fromBase64(iv.toLatin1()).size(), 11);
            seen.insert(iv);
        }
        QCOMPARE(seen.size(), 200);
    }

    // A constant computed outside the code:
    //   IV='q0fXkT3nP9sLm2w='
    //   KEY=$(printf %s "$IV" | openssl dgst -sha256 -hex | awk '{print $NF}' | cut -c1-32)   # 0656c9a86b5fb3406db163547419a5d4
    //   K=$(printf %s "$KEY" | xxd -p -c 256); V=$(printf %s "$IV" | xxd -p -c 256)
    //   printf %s 'Jürgen.Müller@school.example' | openssl enc -aes-256-cbc -K $K -iv $V -base64 -A
    void knownAnswer()
    {
        QCOMPARE(PasswordEncryption::keyForIV(kIV), QByteArray("0656c9a86b5fb3406db163547419a5d4"));
        QCOMPARE(PasswordEncryption::encryptString(QStringLiteral(u"Jürgen.Müller@school.example"), kIV),
                 QStringLiteral("A+FXQZy6wPLtkFHRgWEmHKbPuE8AoOeoxNZoGyE2DNU="));
        QCOMPARE(PasswordEncryption::encryptString(QString(), kIV), QStringLiteral("SsrU572TCwXUjSgoMU9YaA=="));
    }

    void matchesOpensslAndDecrypts_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("cipherBytes");
        QTest::newRow("empty") << QStringLiteral("") << 16;
        QTest::newRow("15 bytes") << QStringLiteral("abcdefghijklmno") << 16;
        QTest::newRow("16 bytes: a whole block of padding") << QStringLiteral("abcdefghijklmnop") << 32;
        QTest::newRow("17 bytes") << QStringLiteral("abcdefghijklmnopq") << 32;
        // 8 characters, 16 UTF-8 bytes: the length counts bytes.
        QTest::newRow("non-ASCII counts bytes") << QStringLiteral(u"éééééééé") << 32;
        QTest::newRow("password with symbols") << QStringLiteral("p@ss w0rd!\"&<>") << 16;
    }
    void matchesOpensslAndDecrypts()
    {
        QFETCH(QString, plain);
        QFETCH(int, cipherBytes);
        const QString iv = PasswordEncryption::generateIVRandomNumber();
        const QString cipher = PasswordEncryption::encryptString(plain, iv);
        QCOMPARE(QByteArray::fromBase64(cipher.toLatin1()).size(), cipherBytes);
        QCOMPARE(cipher.toLatin1(), referenceCiphertext(plain.toUtf8(), iv));
        QCOMPARE(decrypt(cipher, iv), plain.toUtf8());
        QCOMPARE(PasswordEncryption::encryptString(plain, iv), cipher); // same IV, same text
    }

    void differentIVsGiveDifferentTexts()
    {
        const QString a = PasswordEncryption::encryptString(QStringLiteral("secret"), PasswordEncryption::generateIVRandomNumber());
        const QString b = PasswordEncryption::encryptString(QStringLiteral("secret"), PasswordEncryption::generateIVRandomNumber());
        QVERIFY(a != b);
    }

    // An IV of another length would make the cipher read past its bytes.
    void unusableIVIsRefused_data()
    {
        QTest::addColumn<QString>("iv");
        QTest::newRow("absent") << QString();
        QTest::newRow("short") << QStringLiteral("abc=");
        QTest::newRow("long") << QStringLiteral("q0fXkT3nP9sLm2w=x");
        QTest::newRow("non-ASCII") << QStringLiteral(u"q0fXkT3nP9sLm2é=");
    }
    void unusableIVIsRefused()
    {
        QFETCH(QString, iv);
        QTest::ignoreMessage(QtWarningMsg, "encryptString: the IV text is not 16 ASCII characters");
        QVERIFY(PasswordEncryption::encryptString(QStringLiteral("x"), iv).isNull());
    }
};

TAVRIX_TEST(PasswordEncryptionTest)
#include "PasswordEncryptionTest.moc"
