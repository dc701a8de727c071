/*
 * Checks what happens to a message before it is logged: secrets in it are replaced by four
 * asterisks, and overlong lines are shortened with a note of their full length. The masking rows
 * pair a message with its exact expected text, so they also show what must survive around the
 * secret. The last case runs both steps, cutting first and masking second, on a secret that lies
 * across the limit.
 */
#include "TestMain.h"

#include "util/Log.h"

#include <QTest>

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void masksSecrets_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query token") << "GET /services/a.json?token=abc123&x=1"
                                     << "GET /services/a.json?token=****&x=1";
        QTest::newRow("access_token at end") << "url https://h/p?access_token=Zz9+/=" << "url https://h/p?access_token=****";
        QTest::newRow("json token") << "{\"token\": \"s3cr3t\", \"code\": 200}" << "{\"token\": \"****\", \"code\": 200}";
        // The value contains an escaped quote. A mask that ended at the first quote character
        // would leave the b behind.
        QTest::newRow("json escaped quote") << "{\"password\":\"a\\\"b\",\"user\":\"u\"}" << "{\"password\":\"****\",\"user\":\"u\"}";
        // The key matches in any case, and an unquoted value gets an unquoted mask.
        QTest::newRow("json number") << "{\"Token\":12345}" << "{\"Token\":****}";
        QTest::newRow("credential key") << "{\"key\":\"QUJDRA==\",\"action\":1}" << "{\"key\":\"****\",\"action\":1}";
        QTest::newRow("consumer key") << "{\"consumerKey\": \"ck\"}" << "{\"consumerKey\": \"****\"}";
        QTest::newRow("form password") << "username=ann&password=hunter2" << "username=ann&password=****";
        QTest::newRow("free text") << "Token: tk+1/Ab= def" << "Token: **** def";
        QTest::newRow("free text, mixed-case value") << "token: QvBzrpa def" << "token: **** def";
        // After a colon in free text an ordinary word is left readable, while the mixed-case value
        // in the row above is masked.
        QTest::newRow("free text, a word after the colon") << "Stored password: no usable keychain (no keychain answered)"
                                                        << "Stored password: no usable keychain (no keychain answered)";
        // In a form field the equals sign is enough: the value is masked even when it reads like a
        // word.
        QTest::newRow("form field that reads like a word") << "user=ann&password=sunshine" << "user=ann&password=****";
        QTest::newRow("plist") << "<key>ID_TOKEN</key>\n<string>tok</string>" << "<key>ID_TOKEN</key>\n<string>****</string>";
        QTest::newRow("bearer") << "Authorization: Bearer eyJhbGciOi.x.y" << "Authorization: Bearer ****";
        QTest::newRow("harmless") << "<<<<file created successfully...>>>>" << "<<<<file created successfully...>>>>";
        QTest::newRow("word with key inside") << "keyboard layout ok" << "keyboard layout ok";
    }
    void masksSecrets()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(Log::maskSecrets(message), expected);
    }

    void longLinesAreCut()
    {
        const QString shortLine = QString(Log::MaximumLineCharacters, u'a');
        // A line of exactly the maximum length is still within the limit and comes back unchanged.
        QCOMPARE(Log::bounded(shortLine), shortLine);

        const QString longLine = QString(210000, u'a') + QStringLiteral("token=late");
        const QString cut = Log::bounded(longLine);
        // The 100 characters leave room for the appended note, which gives the uncut length:
        // 210000 plus the 10 of the tail.
        QVERIFY(cut.size() < Log::MaximumLineCharacters + 100);
        QVERIFY(cut.startsWith(QString(Log::MaximumLineCharacters, u'a')));
        QVERIFY(cut.endsWith(QStringLiteral("[cut: 210010 characters in all]")));
        QVERIFY(!cut.contains(QStringLiteral("token")));

        // A secret cut in two is masked all the same.
        const QString straddling = QString(Log::MaximumLineCharacters - 22, u' ') + QStringLiteral("{\"consumerKey\": \"ck-0123456789\"}");
        // Of the JSON text 22 characters survive the cut, ending in ck-01 without a closing quote,
        // so the mask must also take a value that never ends.
        const QString masked = Log::maskSecrets(Log::bounded(straddling));
        QVERIFY2(!masked.contains(QStringLiteral("ck-0")), qPrintable(masked.right(80)));
        QVERIFY(masked.contains(QStringLiteral("****")));
    }
};

TAVRIX_TEST(LogTest)
#include "LogTest.moc"
