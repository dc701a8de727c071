/*
 * Checks how the XML configuration becomes the store's flat map of element names and texts, and
 * how settings are read from it. parsePathConfig runs on the shipped file or on one that
 * writeConfig puts in a temporary folder, and dicParseXMLElements gives the result. The slots
 * share the store, so those that expect keys to be absent set the map to a known state first. The
 * data-driven tests at the end cover the two readings of a switch and the choice of the
 * configuration endpoint.
 */
#include "TestMain.h"

#include "CoreFixture.h"

#include "server/WebServices.h"
#include "util/RecordHelpers.h"

#include <QTemporaryDir>

using namespace core;

class PathConfigTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each call replaces the same PathConfig.xml, so the path stands for the latest text only. The
    // local QFile closes when the function returns, which flushes the bytes before a caller parses
    // them. If the file can't be opened, the result is a null string.
    QString writeConfig(const QByteArray &xml)
    {
        const QString path = m_dir.filePath("PathConfig.xml");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(xml);
        return path;
    }

private slots:
    void shippedFile()
    {
        store()->parsePathConfig();
        const QVariantMap xml = store()->dicParseXMLElements();
        QCOMPARE(xml.value("AppName").toString(), QStringLiteral("Tavrix"));
        QVERIFY(!xml.value("DeviceType").toString().isEmpty());
        // Names must match to the letter, including the spelling "Visibilty". Since empty elements
        // are left out of the map, as readsAndTrims shows, finding a key also means that its
        // element has a text.
        for (const char *key : {"LoginViewVisibilty", "RegisterUserVisibilty", "ForgotPasswordVisibilty",
                                "LoginWithCleverVisibility", "LoginWithHarwickSSOVisibility",
                                "LoginWithOstrelVisibility", "PoweredByLinkVisibility", "ConfigEndpoint", "PoweredByLinkHost",
                                "ServiceAnswerLimitMB", "CleverAuthorizeHost",
                                "ContentDistributionHost", "OstrelIdentityHost", "OstrelLoginPage", "OstrelSiteId",
                                "OstrelLibraryHost"})
            QVERIFY2(xml.contains(QString::fromLatin1(key)), key);
    }

    // Values arrive trimmed; empty elements and "(NULL)" application ids count
    // as absent; any root name is read.
    void readsAndTrims()
    {
        const QString path = writeConfig("<?xml version=\"1.0\"?>\n<AnyRoot>\n"
                                          "<AppInfo><AppName>\n   My App \n</AppName><DeviceType>Mac</DeviceType>"
                                          "<AppID>(NULL)</AppID></AppInfo>\n"
                                          "<Settings><LoginWithCleverVisibility> True </LoginWithCleverVisibility>"
                                          "<PoweredByLinkVisibility></PoweredByLinkVisibility>"
                                          "<!-- a comment --><LoginViewVisibilty>YES</LoginViewVisibilty></Settings>"
                                          "</AnyRoot>");
        // Seeds a key the file does not contain, to show that parsing drops an old value instead
        // of merging the new ones over it.
        store()->setDicParseXMLElements({{"RegisterUserVisibilty", "stale"}});
        store()->parsePathConfig(path);
        const QVariantMap xml = store()->dicParseXMLElements();
        QCOMPARE(xml.value("AppName").toString(), QStringLiteral("My App"));
        // The parser keeps "(NULL)" as plain text; it is isStringValid that rejects it.
        QCOMPARE(xml.value("AppID").toString(), QStringLiteral("(NULL)"));
        QCOMPARE(xml.value("LoginWithCleverVisibility").toString(), QStringLiteral("True"));
        QVERIFY(!xml.contains("PoweredByLinkVisibility"));
        QVERIFY(!xml.contains("RegisterUserVisibilty")); // absent in the file: removed
        QVERIFY(!isStringValid(xml.value("AppID"))); // so the embedded id stays empty

        // With no tenant data set, the getters below answer from the parsed file, and an element
        // missing there reads as empty text.
        store()->setMultiTenantData(QVariant());
        QCOMPARE(store()->strLoginWithCleverVisibility(), QStringLiteral("True"));
        QCOMPARE(store()->strLoginViewVisibilty(), QStringLiteral("YES"));
        QCOMPARE(store()->strPoweredByLinkVisibility(), QStringLiteral(""));
    }

    // Elements the program does not read stay out of the parsed elements.
    void unreadElementsAreLeftOut()
    {
        const QString path = writeConfig("<root><AppInfo><AppName>X</AppName></AppInfo><Settings>"
                                         "<ZenthoDefaultRealm>r</ZenthoDefaultRealm><ZenthoDefaultPass>p</ZenthoDefaultPass>"
                                         "<ZenthoDefaultBucket>b</ZenthoDefaultBucket><ZenthoDefaultDomain>d</ZenthoDefaultDomain>"
                                         "</Settings></root>");
        store()->setDicParseXMLElements({});
        store()->parsePathConfig(path);
        // Comparing the whole list of keys also catches an unexpected element other than the four
        // named above.
        QCOMPARE(store()->dicParseXMLElements().keys(), QStringList{"AppName"});
    }

    void missingFileLeavesKeysOut()
    {
        store()->setDicParseXMLElements({});
        store()->parsePathConfig(m_dir.filePath("none.xml"));
        QVERIFY(store()->dicParseXMLElements().isEmpty());
        // AppInfo and root are never closed here, but AppName is, so its text must survive the
        // parse error at the end.
        writeConfig("<root><AppInfo><AppName>X</AppName>"); // cut short
        store()->parsePathConfig(m_dir.filePath("PathConfig.xml"));
        QCOMPARE(store()->dicParseXMLElements().value("AppName").toString(), QStringLiteral("X"));
    }

    // A damaged file nested far deeper than the real one is read up to the
    // damage, without running out of stack.
    void deeplyNestedFileKeepsWhatCameBefore()
    {
        // Makes 200000 opening tags with no closing ones, about 600 kB. A parser that called
        // itself once for each level would need as many stack frames; AppName stands before them
        // and must still be read.
        writeConfig("<root><AppInfo><AppName>X</AppName></AppInfo><Settings>" + QByteArray("<a>").repeated(200000));
        store()->setDicParseXMLElements({});
        store()->parsePathConfig(m_dir.filePath("PathConfig.xml"));
        QCOMPARE(store()->dicParseXMLElements().value("AppName").toString(), QStringLiteral("X"));
    }

    // The same text is read in two ways. isSwitchOn accepts only "true", in any case of letters,
    // while boolValue also takes "YES" and numbers other than zero.
    void signInSwitch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("asBoolean");
        QTest::newRow("TRUE") << "TRUE" << true << true;
        QTest::newRow("true") << "true" << true << true;
        QTest::newRow("True") << "True" << true << true;
        QTest::newRow("YES") << "YES" << false << true;
        QTest::newRow("1") << "1" << false << true;
        // For boolValue the leading blank is skipped and the 7 counts as true; isSwitchOn still
        // says no.
        QTest::newRow("blank 7") << " 7" << false << true;
        QTest::newRow("NO") << "NO" << false << false;
        QTest::newRow("false") << "false" << false << false;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void signInSwitch()
    {
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QFETCH(bool, asBoolean);
        QCOMPARE(TavrixManager::isSwitchOn(text), shown);
        QCOMPARE(TavrixManager::boolValue(text), asBoolean);
    }

    void configurationEndpoint_data()
    {
        QTest::addColumn<QString>("inFile");
        QTest::addColumn<QString>("inEnvironment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file, no scheme") << "config.school.example" << "" << "https://config.school.example";
        QTest::newRow("file, http kept") << "http://config.school.example/" << "" << "http://config.school.example";
        QTest::newRow("environment wins") << "config.school.example" << "http://127.0.0.1:8123" << "http://127.0.0.1:8123";
        QTest::newRow("environment, no scheme") << "" << "127.0.0.1:8123" << "https://127.0.0.1:8123";
        QTest::newRow("nothing") << "" << "" << "";
    }
    void configurationEndpoint()
    {
        QFETCH(QString, inFile);
        QFETCH(QString, inEnvironment);
        QFETCH(QString, expected);
        QVariantMap xml;
        // An empty column leaves the key out, just as the parser does for an empty element.
        if (!inFile.isEmpty())
            xml.insert("ConfigEndpoint", inFile);
        store()->setDicParseXMLElements(xml);
        // Each row sets or unsets the variable itself, so it depends neither on what the process
        // inherited nor on the clean-up of the row before, which a failed QCOMPARE would skip by
        // returning early.
        if (inEnvironment.isEmpty())
            qunsetenv("TAVRIX_CONFIG_ENDPOINT");
        else
            qputenv("TAVRIX_CONFIG_ENDPOINT", inEnvironment.toUtf8());
        QCOMPARE(WebServices::configurationEndpointURL(), expected);
        qunsetenv("TAVRIX_CONFIG_ENDPOINT");
    }
};

TAVRIX_TEST(PathConfigTest)
#include "PathConfigTest.moc"
