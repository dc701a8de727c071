// Help, the privacy page and Homework as a screen reader meets them, read
// through Qt's accessibility tree of the real screens: each page's text is
// there and every control of the page the keyboard reaches has a name, in
// the language of the program where the page is ours.
#include "TestMain.h"
#include "WebAccessibleTree.h"
#include "WebScreensFixture.h"

#include "FakeKeychain.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "FakeWebSignIn.h"

#include "app/Language.h"
#include "platform/CredentialStore.h"
#include "server/TenantConfigurationServices.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"

#include <QAccessible>

using namespace webtest;

namespace {

QString treeText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace

class WebScreensAccessibleTreeTest : public QObject
{
    Q_OBJECT

    Fixture f;
    fake::Keychain keychain;
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;
    std::unique_ptr<fake::WebSignIn> web;
    QPointer<DialogHostScreen> host;

    template<class Screen>
    Screen *present(const char *identifier)
    {
        host = f.showHost();
        auto *screen = qobject_cast<Screen *>(f.board.instantiateControllerWithIdentifier(QString::fromLatin1(identifier)));
        // The screen reader is on before the screen opens, as it is for its user.
        webaccess::announceScreenReader();
        return screen;
    }

    void show(ViewController *screen)
    {
        host->presentViewController(screen, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs);
    }

    // Waits until the view's tree holds every one of `texts`.
    static bool treeReads(QWidget *view, const QStringList &texts)
    {
        return QTest::qWaitFor(
            [&] {
                const QString text = webaccess::readableText(webaccess::pageNodes(view));
                return std::all_of(texts.begin(), texts.end(), [&](const QString &one) { return text.contains(one); });
            },
            kEngineWaitMs);
    }

    static void verifyControls(QWidget *view, const QStringList &controls)
    {
        const QList<webaccess::Node> nodes = webaccess::pageNodes(view);
        QVERIFY2(webaccess::hasDocument(nodes), qPrintable(webaccess::describe(nodes)));
        const QStringList names = webaccess::controlNames(nodes);
        for (const QString &control : controls)
            QVERIFY2(names.contains(control), qPrintable(control + QStringLiteral(" is not among: ") + names.join(QStringLiteral(" | "))));
        const QStringList nameless = webaccess::namelessControls(nodes);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u'\n') + QStringLiteral("\n---\n") + webaccess::describe(nodes)));
    }

private slots:
    void initTestCase()
    {
        f.start();
        QVERIFY(server.start());
        tenant = std::make_unique<fake::Tenant>(server);
        web = std::make_unique<fake::WebSignIn>(server);
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        bool configured = false;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(),
                                                                        [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);
        TavrixManager *store = TavrixManager::singletonInstance();
        store->setAppSetting(treeText("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store->setAppSetting(treeText("ID_USERDETAIL_FIRST_NAME"), QStringLiteral("Ann"));
        store->setAppSetting(treeText("ID_USERDETAIL_LAST_NAME"), QStringLiteral("Smith"));
        store->setAppSetting(treeText("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
        store->setStrUserName(QStringLiteral("ann"));
        CredentialStore::setPassword(QStringLiteral("secret"));
        web->setPassword(QStringLiteral("ann"), QStringLiteral("secret"));
        OnlineFeaturesViewController::setCountRefresher([] {});
    }

    void init() { f.reset(); }

    void cleanup()
    {
        f.settle();
        Language::setLanguage(QStringLiteral("en"));
    }

    void cleanupTestCase()
    {
        f.reset();
        OnlineFeaturesViewController::setCountRefresher({});
    }

    // Help in each language: its heading and the keyboard's line are read,
    // the screenshot field is called by its label, the support link by its
    // text.
    void helpIsReadInItsLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << "How can we help?" << QStringList{"Screenshot", "Contact support"} << "Help";
        QTest::newRow("de") << "de" << "Wie k\u00f6nnen wir helfen?" << QStringList{"Bildschirmfoto", "Support kontaktieren"} << "Hilfe";
        QTest::newRow("fr") << "fr" << "Comment pouvons-nous vous aider ?"
                            << QStringList{"Capture d\u2019\u00e9cran", "Contacter l\u2019assistance"} << "Aide";
        QTest::newRow("es") << "es" << "\u00bfC\u00f3mo podemos ayudarle?" << QStringList{"Captura de pantalla", "Contactar con soporte"}
                            << "Ayuda";
    }

    void helpIsReadInItsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, heading);
        QFETCH(QStringList, controls);
        QFETCH(QString, title);
        Language::setLanguage(language);
        auto *help = present<InlineWebViewController>("InlineWebViewController");
        help->setLaunchWindowType(InlineWebScreen::WindowTypeHelp);
        show(help);
        QVERIFY2(treeReads(help->webView, {heading, QStringLiteral("Ann Smith")}),
                 qPrintable(webaccess::describe(webaccess::pageNodes(help->webView))));
        verifyControls(help->webView, controls);
        // The surface that takes the keyboard is announced by the page's
        // title, on a node its parent lists (a screen reader drops a focus
        // on a node whose index in its parent is -1).
        QWidget *surface = help->webView->focusProxy();
        QVERIFY(surface);
        QTRY_COMPARE_WITH_TIMEOUT(QAccessible::queryAccessibleInterface(surface)->text(QAccessible::Name), title, kEngineWaitMs);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(surface);
        QVERIFY(node->parent());
        QVERIFY(node->parent()->indexOfChild(node) >= 0);
        QCOMPARE(node->parent()->child(node->parent()->indexOfChild(node)), node);
    }

    // The privacy page in each language and Homework's web application
    // after its sign-in: the page's text and its links by name.
    void featurePageIsRead_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("controls");
        const QStringList privacyLinks = {"example.org/privacy-rights", "privacy@example.org"};
        QTest::newRow("privacy en") << 6 << "en" << "Privacy policy" << privacyLinks;
        QTest::newRow("privacy de") << 6 << "de" << "Datenschutzerkl\u00e4rung" << privacyLinks;
        QTest::newRow("privacy fr") << 6 << "fr" << "Politique de confidentialit\u00e9" << privacyLinks;
        QTest::newRow("privacy es") << 6 << "es" << "Pol\u00edtica de privacidad" << privacyLinks;
        QTest::newRow("homework") << 1 << "en" << "/kestovine/index.html" << QStringList{"Sign out", "Next", "Search"};
    }

    void featurePageIsRead()
    {
        QFETCH(int, type);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QStringList, controls);
        Language::setLanguage(language);
        TavrixManager::singletonInstance()->setAppSetting(QStringLiteral("AppleLanguage"), language);
        auto *screen = present<OnlineFeaturesViewController>("OnlineFeaturesViewController");
        screen->setFeatureType(quint64(type));
        show(screen);
        QVERIFY2(treeReads(screen->webViewContent, {text}), qPrintable(webaccess::describe(webaccess::pageNodes(screen->webViewContent))));
        verifyControls(screen->webViewContent, controls);
    }
};

TAVRIX_TEST(WebScreensAccessibleTreeTest)
#include "WebScreensAccessibleTreeTest.moc"
