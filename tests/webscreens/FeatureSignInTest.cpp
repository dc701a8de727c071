// The web feature screen's sign-in rules without an engine: each feature's
// address, header key and form body as the fake tenant decodes it, for the
// login types and user types, with and without an id; the caller's page;
// the privacy script; the sign-out markers.
#include "TestMain.h"

#include "FakeTenant.h"

#include "webscreens/FeatureSignIn.h"

#include <QTest>

using namespace FeatureSignIn;

namespace {

// Each of the four signs means something in a form body: a raw & or = would split the field, +
// would decode to a blank and % would start an escape. The value comes back whole only if the body
// escapes all of them.
const QString kPassword = QStringLiteral("a&b=c+d%e");
// Pasted raw into the body, this id would end its field at the & and add a field named x, which
// the comparison of field names would show.
const QString kID = QStringLiteral("1&x=2");

Values values(qint64 loginType = 0, bool learner = true)
{
    Values v;
    v.formUserName = QStringLiteral("ann lee");
    v.password = kPassword;
    v.language = QStringLiteral("fr");
    v.signedInUserName = QStringLiteral("ann+lee@school.example");
    v.schemePrefix = QStringLiteral("http://");
    v.adminURL = QStringLiteral("http://tenant.example:8080/j_spring_security_check");
    v.tenantID = QStringLiteral("demo tenant&x");
    v.configurationEndpoint = QStringLiteral("https://config.example:9443");
    v.loginType = loginType;
    v.learner = learner;
    return v;
}

// The field names of a body, in order, repeats kept.
QStringList fieldNames(const QByteArray &body)
{
    QStringList names;
    // Splitting comes before decoding, so a & escaped as %26 inside a value doesn't cut it. Each
    // pair is decoded by itself because one map of the whole body would sort the names and merge
    // repeats. firstKey() needs a map that isn't empty, so the body must not be empty.
    for (const QByteArray &pair : body.split('&'))
        names << fake::decodedForm(pair).firstKey();
    return names;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and _data. The cases share no
// state, as each builds its own Values. Q_OBJECT in a .cpp file needs the .moc include at the end.
class FeatureSignInTest : public QObject
{
    Q_OBJECT

private slots:
    void post_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("loginType");
        QTest::addColumn<bool>("learner");
        QTest::addColumn<QString>("launchID");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("landingPage");
        QTest::addColumn<QString>("landingPageParam");

        // The tenant's blank is sent as %20 and its & as %26, so "demo tenant&x" stays one query
        // value.
        const QString tenantAddress =
            QStringLiteral("http://tenant.example:8080/j_spring_security_check?tenant=demo%20tenant%26x");
        // The plus is sent as %2B, since a query reader may take a bare + for a blank and look for
        // another user.
        const QString harwickAddress =
            QStringLiteral("http://config.example:9443/security/user/userlogin.htm?username=ann%2Blee%40school.example");
        // The order counts too: the list is compared with the body's names one by one.
        const QStringList four{"j_username", "j_password", "hideHeaderFooter", "lang"};
        const QStringList withParam = four + QStringList{"landingPage", "landingPageParam"};
        const QString index = QStringLiteral("kestovine/index.html");
        // Tenant and id stand unescaped here because the comparison is made after decoding. With
        // an id the whole value is "isNative=true|tenant=demo tenant&x#/assignments?1&x=2";
        // without one the question mark goes as well.
        const QString homework = QStringLiteral("isNative=true|tenant=demo tenant&x#/assignments");
        const QString assessment = QStringLiteral("isNative=true|tenant=demo tenant&x#/assessment");

        QTest::newRow("homework, list") << 1 << 0 << true << "" << tenantAddress << withParam << index << homework;
        QTest::newRow("homework, one") << 1 << 0 << true << kID << tenantAddress << withParam << index << homework + "?" + kID;
        // Login type 5 changes the address alone; fields and landing page match the row above.
        QTest::newRow("homework, type 5") << 1 << 5 << true << kID << harwickAddress << withParam << index << homework + "?" + kID;
        QTest::newRow("assessment, learner") << 2 << 0 << true << kID << tenantAddress << withParam << index << assessment + "?" + kID;
        QTest::newRow("assessment, learner, list") << 2 << 1 << true << "" << tenantAddress << withParam << index << assessment;
        // A teacher lands on the assessment bank whatever the id: kID is passed in, but no
        // landingPageParam is sent.
        QTest::newRow("assessment, teacher") << 2 << 0 << false << kID << tenantAddress << four + QStringList{"landingPage"}
                                             << "assessment/authoring/assessment-bank.htm" << "";
        QTest::newRow("assessment, teacher, type 5") << 2 << 5 << false << "" << harwickAddress << four + QStringList{"landingPage"}
                                                     << "assessment/authoring/assessment-bank.htm" << "";
        QTest::newRow("account") << 5 << 0 << true << kID << tenantAddress << four + QStringList{"landingPage"}
                                 << "accountdetail.htm" << "";
        QTest::newRow("account, type 5") << 5 << 5 << false << "" << harwickAddress << four + QStringList{"landingPage"}
                                         << "accountdetail.htm" << "";
        // Administration sends neither lang nor a landing page. The two empty strings stand for
        // absent fields.
        QTest::newRow("administration") << 4 << 0 << false << kID << tenantAddress
                                        << QStringList{"j_username", "j_password", "hideHeaderFooter"} << "" << "";
        QTest::newRow("administration, type 5") << 4 << 5 << false << "" << harwickAddress
                                                << QStringList{"j_username", "j_password", "hideHeaderFooter"} << "" << "";
    }

    void post()
    {
        QFETCH(int, type);
        QFETCH(int, loginType);
        QFETCH(bool, learner);
        QFETCH(QString, launchID);
        QFETCH(QString, address);
        QFETCH(QStringList, fields);
        QFETCH(QString, landingPage);
        QFETCH(QString, landingPageParam);

        // The qualification is needed: inside this class a bare post would name the test slot,
        // which hides the function brought in by the using directive.
        const Post sent = FeatureSignIn::post(values(loginType, learner), quint64(type), launchID);
        QCOMPARE(sent.address, address);
        // The address is what a URL parser keeps, so the screen's launch
        // path is the address as sent.
        QCOMPARE(QUrl(sent.address, QUrl::StrictMode).toString(QUrl::FullyEncoded), address);
        QCOMPARE(fieldNames(sent.body), fields);
        const QMap<QString, QString> decoded = fake::decodedForm(sent.body);
        QCOMPARE(decoded.value("j_username"), QStringLiteral("ann lee"));
        QCOMPARE(decoded.value("j_password"), kPassword);
        QCOMPARE(decoded.value("hideHeaderFooter"), QStringLiteral("true"));
        if (fields.contains("lang"))
            QCOMPARE(decoded.value("lang"), QStringLiteral("fr"));
        // A missing key gives an empty string here, so this line can't tell an absent field from
        // an empty one. The comparison of field names above does that.
        QCOMPARE(decoded.value("landingPage"), landingPage);
        QCOMPARE(decoded.value("landingPageParam"), landingPageParam);
    }

    void headersAndOtherTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("headerKey");
        QTest::addColumn<bool>("posts");
        QTest::newRow("page") << 0 << "" << false;
        QTest::newRow("homework") << 1 << "ID_LABEL_HOMEWORK_TEXT" << true;
        QTest::newRow("assessment") << 2 << "ID_LABEL_ASSESSMENT_TEXT" << true;
        QTest::newRow("none") << 3 << "" << false;
        QTest::newRow("administration") << 4 << "ID_OPTION_ADMIN" << true;
        QTest::newRow("account") << 5 << "ID_OPTION_ACCOUNT" << true;
        // Type 6 keeps the two rules apart: it has a header key but posts nothing. The types with
        // no header key post nothing either.
        QTest::newRow("privacy") << 6 << "ID_OPTION_PRIVACY_POLICY" << false;
        QTest::newRow("seven") << 7 << "" << false;
        QTest::newRow("nine") << 9 << "" << false;
    }

    void headersAndOtherTypes()
    {
        QFETCH(int, type);
        QFETCH(QString, headerKey);
        QFETCH(bool, posts);
        QCOMPARE(FeatureSignIn::headerKey(quint64(type)), headerKey);
        QCOMPARE(signsIn(quint64(type)), posts);
        // An id is passed for every type, so a type that doesn't sign in must give an empty post
        // even when there is something to launch.
        const Post sent = FeatureSignIn::post(values(), quint64(type), kID);
        QCOMPARE(sent.address.isEmpty(), !posts);
        QCOMPARE(sent.body.isEmpty(), !posts);
    }

    void miscellaneousAddress_data()
    {
        QTest::addColumn<QString>("launchPath");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << "https://www.example.org/search?q=word" << "https://www.example.org/search?q=word";
        QTest::newRow("fragment kept") << "https://en.example.org/wiki/Page#History" << "https://en.example.org/wiki/Page#History";
        QTest::newRow("blanks escaped") << "https://www.example.org/define?q=two words" << "https://www.example.org/define?q=two%20words";
        // A percent sign with no hex digits after it is taken as text and becomes %25, rather than
        // making the whole address invalid.
        QTest::newRow("percent escaped") << "http://www.example.org/?q=100%" << "http://www.example.org/?q=100%25";
        // Each é is two bytes in UTF-8, C3 A9, and each byte gets its own escape.
        QTest::newRow("accents") << "https://www.example.org/?q=été" << "https://www.example.org/?q=%C3%A9t%C3%A9";
        QTest::newRow("mail") << "mailto:someone@example.org" << "";
        QTest::newRow("file") << "file:///etc/hostname" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
        QTest::newRow("custom") << "tavrix-test:open" << "";
        // The scheme alone isn't enough: this address is https but names no host, so it is refused
        // like the other schemes.
        QTest::newRow("no host") << "https:///path" << "";
        QTest::newRow("empty") << "" << "";
    }

    void miscellaneousAddress()
    {
        QFETCH(QString, launchPath);
        QFETCH(QString, expected);
        // A refused address is an empty QUrl, which prints as the empty string in the expected
        // column. FullyEncoded keeps the escapes visible in the comparison.
        QCOMPARE(FeatureSignIn::miscellaneousAddress(launchPath).toString(QUrl::FullyEncoded), expected);
    }

    // The language reaches the page as data, whatever it holds.
    void privacyScript()
    {
        QCOMPARE(FeatureSignIn::privacyScript(QStringLiteral("de")),
                 QStringLiteral("var meta = document.createElement('meta'); meta.setAttribute( 'name', 'viewport' ); "
                                "meta.setAttribute( 'content', 'language = ' + \"de\" ); "
                                "document.getElementsByTagName('head')[0].appendChild(meta)"));
        // The value holds an apostrophe, double quotes and a line break, which could each end a
        // script string of one kind or another.
        const QString hostile = FeatureSignIn::privacyScript(QStringLiteral("en'); alert(\"x\"); //\n"));
        // The whole value must stay inside one double-quoted literal: the quotes become \" and the
        // line break becomes \n, while the apostrophe needs no escape there.
        QVERIFY(hostile.contains(QStringLiteral("'language = ' + \"en'); alert(\\\"x\\\"); //\\n\" );")));
    }

    void signOutMarkers_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("marker");
        QTest::newRow("refused, query") << "http://t.example/login.htm?unauthenticatedAccess=true" << true;
        QTest::newRow("refused, capitals") << "http://t.example/login.htm?UNAUTHENTICATEDACCESS=true" << true;
        QTest::newRow("logout, path") << "http://t.example/app/Logout.HTM" << true;
        // The marker counts anywhere in the address, in the query as well as the path, and in any
        // case of letters.
        QTest::newRow("logout, query") << "http://t.example/x?next=logout.htm" << true;
        QTest::newRow("landing") << "http://t.example/kestovine/index.html" << false;
        QTest::newRow("log out spelt apart") << "http://t.example/log-out.htm" << false;
    }

    void signOutMarkers()
    {
        QFETCH(QString, url);
        QFETCH(bool, marker);
        QCOMPARE(isSignOutMarker(QUrl(url)), marker);
    }
};

TAVRIX_TEST(FeatureSignInTest)
#include "FeatureSignInTest.moc"
