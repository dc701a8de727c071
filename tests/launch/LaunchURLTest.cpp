// The reader launch URL as the engine page reads it: the page's file URL,
// one "#", then "/reader?" and the parameters in order, each value decoded
// back to exactly what was given.
#include "TestMain.h"

#include "launch/ReaderLaunchURL.h"

#include <QJsonDocument>
#include <QTest>

namespace {

using Pairs = QList<QPair<QString, QString>>;

// The parameters as the page splits and decodes them.
Pairs readerParameters(const QUrl &url)
{
    // Taken still encoded, because the text must be split at & and = before it is decoded. Decoded
    // first, the user name "a&b=c d+e" would fall apart into two parameters.
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (!fragment.startsWith(QLatin1String("/reader?")))
        return {};
    Pairs pairs;
    for (const QString &part : fragment.mid(8).split(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        // Splits at the first =. fromPercentEncoding leaves a plus sign as it is, unlike form
        // decoding, so "tok+en" comes back unchanged.
        pairs.append({QUrl::fromPercentEncoding(part.left(eq).toUtf8()), QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8())});
    }
    return pairs;
}

QStringList names(const Pairs &pairs)
{
    QStringList list;
    for (const auto &pair : pairs)
        list << pair.first;
    return list;
}

// Returns the first match, so a repeated parameter shows up in names() and not here. The marker
// text keeps a missing name apart from a parameter sent empty, which a null QString would not do,
// as it compares equal to an empty one.
QString value(const Pairs &pairs, const QString &name)
{
    for (const auto &pair : pairs) {
        if (pair.first == name)
            return pair.second;
    }
    return QStringLiteral("<absent>");
}

// Every field is filled so that all 17 parameters appear, and a test changes just the fields it is
// about. readerConfigPath is empty rather than null, and as an empty value it is still sent.
ReaderLaunchParameters full()
{
    ReaderLaunchParameters p;
    p.pagePath = QStringLiteral("/data/orilla/web/build/index.html");
    p.productID = QStringLiteral("101");
    p.userName = QStringLiteral("ann");
    p.tenantID = QStringLiteral("school a");
    p.token = QStringLiteral("tok+en/=1");
    p.serverURL = QStringLiteral("https://school.example");
    p.protocolPrefix = QStringLiteral("https://");
    p.productType = QStringLiteral("ePub");
    p.pageNo = QStringLiteral("7");
    p.zenthoFolder = QStringLiteral("/data/zentho");
    p.language = QStringLiteral("fr");
    p.productFolderRoot = QStringLiteral("/data/content/en/");
    p.userType = QStringLiteral("LEARNER");
    p.objectId = QStringLiteral("obj-9");
    p.externalLinkMenu = QVariantList{QVariantMap{{"name", "Help"}, {"url", "https://help.example/a/b?x=1"}}};
    p.themePath = QStringLiteral("/data/themes/t1/orilla-0.3.9.css");
    p.readerConfigPath = QStringLiteral("");
    return p;
}

// The full parameter list in the order the URL must hold it. Tests compare the whole list, so an
// added, lost, repeated or moved parameter fails.
const QStringList kAllNames{"id",      "username", "tenant",         "token",    "domain",     "isBackApp",
                            "isReaderOfflineEnable", "productType",    "pageNo",   "zenthoPath", "lang",
                            "productAbsPath",        "userType",       "objectId", "externalLink", "themeUrl",
                            "readerConfigPath"};

} // namespace

class LaunchURLTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRowInOrder()
    {
        const QUrl url = readerLaunchURL(full());
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(url.toLocalFile(), full().pagePath);
        const Pairs pairs = readerParameters(url);
        QCOMPARE(names(pairs), kAllNames);
        QCOMPARE(value(pairs, "domain"), QStringLiteral("school.example/"));
        QCOMPARE(value(pairs, "productType"), QStringLiteral("epub"));
        // This folder goes out as a file URL with an ending slash, while productFolderRoot is sent
        // as the plain path it was given (see hostileValues).
        QCOMPARE(value(pairs, "zenthoPath"), QStringLiteral("file:///data/zentho/"));
        QCOMPARE(value(pairs, "isBackApp"), QStringLiteral("true"));
        QCOMPARE(value(pairs, "readerConfigPath"), QString(""));
    }

    // Each row names the parameters that must drop out. A page number that is null or the text
    // "null" drops pageNo, and an object id that is empty or the text "(null)" drops objectId. A
    // menu may be a map as well as a list; plain text or no value drops externalLink.
    void optionalRows_data()
    {
        QTest::addColumn<QString>("pageNo");
        QTest::addColumn<bool>("zentho");
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<QVariant>("menu");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("no page, null object") << QString() << true << "(null)" << QVariant(QVariantMap{{"a", "b"}})
                                              << QStringList{"pageNo", "objectId"};
        QTest::newRow("page \"null\", empty object") << "null" << true << "" << QVariant(QVariantMap{{"a", "b"}})
                                                     << QStringList{"pageNo", "objectId"};
        QTest::newRow("no player folder") << "3" << false << "o" << QVariant(QVariantMap{{"a", "b"}}) << QStringList{"zenthoPath"};
        QTest::newRow("menu is text") << "3" << true << "o" << QVariant("menu") << QStringList{"externalLink"};
        QTest::newRow("no menu") << "3" << true << "o" << QVariant() << QStringList{"externalLink"};
    }
    void optionalRows()
    {
        QFETCH(QString, pageNo);
        QFETCH(bool, zentho);
        QFETCH(QString, objectId);
        QFETCH(QVariant, menu);
        QFETCH(QStringList, missing);
        ReaderLaunchParameters p = full();
        p.pageNo = pageNo;
        if (!zentho)
            p.zenthoFolder = QString();
        p.objectId = objectId;
        p.externalLinkMenu = menu;
        QStringList expected = kAllNames;
        for (const QString &name : missing)
            expected.removeAll(name);
        QCOMPARE(names(readerParameters(readerLaunchURL(p))), expected);
    }

    // Values that hold delimiters cannot add or change a parameter, and the
    // URL keeps one "#" wherever "index.html" appears.
    void hostileValues()
    {
        ReaderLaunchParameters p = full();
        // The # in the folder name must be encoded, or the page path would end there and the
        // fragment would start too early.
        p.pagePath = QStringLiteral("/home/a b/data#1/orilla/web/build/index.html");
        p.userName = QStringLiteral("a&b=c d+e");
        p.token = QStringLiteral("tok+en/=1&domain=evil.example");
        // If this went out raw, pageNo would read as 3 and a second token parameter would follow
        // it.
        p.pageNo = QStringLiteral("3&token=stolen#x");
        p.objectId = QStringLiteral("o?1");
        p.productFolderRoot = QStringLiteral("/home/a b/index.html/content/en/");
        p.tenantID = QStringLiteral("école");
        const QUrl url = readerLaunchURL(p);

        QCOMPARE(url.toString(QUrl::FullyEncoded).count(u'#'), 1);
        QCOMPARE(url.toLocalFile(), p.pagePath);
        const Pairs pairs = readerParameters(url);
        QCOMPARE(names(pairs), kAllNames);
        QCOMPARE(value(pairs, "username"), p.userName);
        QCOMPARE(value(pairs, "token"), p.token);
        QCOMPARE(value(pairs, "pageNo"), p.pageNo);
        QCOMPARE(value(pairs, "objectId"), p.objectId);
        QCOMPARE(value(pairs, "productAbsPath"), p.productFolderRoot);
        QCOMPARE(value(pairs, "tenant"), p.tenantID);
        QCOMPARE(value(pairs, "domain"), QStringLiteral("school.example/"));
    }

    // A null token or user type is sent as the text "(null)" and not left out, unlike pageNo and
    // objectId in optionalRows.
    void missingValuesReadAsNull()
    {
        ReaderLaunchParameters p = full();
        p.token = QString();
        p.userType = QString();
        const Pairs pairs = readerParameters(readerLaunchURL(p));
        QCOMPARE(value(pairs, "token"), QStringLiteral("(null)"));
        QCOMPARE(value(pairs, "userType"), QStringLiteral("(null)"));
    }

    // The user type is sent as base64 without its ending = signs. "LEARNER" is 7 bytes, so two
    // signs are cut from 12 characters and 10 remain; "TEACHER_" is 8 bytes, so one is cut and 11
    // remain. Empty stays empty, and null becomes "(null)".
    void userType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sent");
        QTest::newRow("padded") << "LEARNER" << "TEVBUk5FUg";
        QTest::newRow("no padding") << "TEACHER_" << "VEVBQ0hFUl8";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("null") << QString() << "(null)";
        // 49 bytes give 68 characters: a line break after the 64th.
        QTest::newRow("long") << QString(49, u'A') << QString("QUFB").repeated(16) + "\r\nQQ";
    }
    void userType()
    {
        QFETCH(QString, type);
        QFETCH(QString, sent);
        QCOMPARE(readerLaunchUserType(type), sent);
        ReaderLaunchParameters p = full();
        p.userType = type;
        QCOMPARE(value(readerParameters(readerLaunchURL(p)), "userType"), sent);
    }

    // The menu goes whole: quotes, slashes and backslashes survive.
    void externalLinkIsWholeJson()
    {
        const QVariantList menu{QVariantMap{{"name", "Say \"hi\" \\ there"}, {"url", "https://help.example/a/b?x=1&y=2"}}};
        ReaderLaunchParameters p = full();
        p.externalLinkMenu = menu;
        const QString sent = value(readerParameters(readerLaunchURL(p)), "externalLink");
        // The JSON travels inside one pair of added quotes. This is not JSON string quoting: the
        // quotes in the name are escaped once only, so the text between the outer quotes parses as
        // it stands.
        QVERIFY(sent.startsWith(u'"') && sent.endsWith(u'"'));
        QCOMPARE(QJsonDocument::fromJson(sent.mid(1, sent.size() - 2).toUtf8()).toVariant(), QVariant(menu));
        // JSON also allows a slash to be written as \/, which would parse to the same menu, so the
        // raw text is checked too.
        QVERIFY(sent.contains(QLatin1String("https://help.example/a/b")));
    }
};

TAVRIX_TEST(LaunchURLTest)
#include "LaunchURLTest.moc"
