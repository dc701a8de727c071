// Text fields as a screen reader on Linux reads them, over AT-SPI.
// A password is typed into each password field (the sign-in form, the
// credentials dialog, a provider's page in the single-sign-on window), its
// last characters deleted by BackSpace, then all of it by Ctrl+A and
// BackSpace: no event, name, description or text range the bus carries may
// hold a typed character (a screen reader speaks what is deleted). A typed
// text is read whole, native or a page's.
#include "../webscreens/WebScreensFixture.h"
#include "AtspiListener.h"
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "signin/LoginViewController.h"
#include "signin/LoginWebVC.h"
#include "webscreens/KRTViewController.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

// Run by CTest under with-accessibility-bus.sh (tests/atspi/area.cmake).
#define TAVRIX_ATSPI_TEST(Class) TAVRIX_TEST(Class)

using namespace webtest;
using namespace atspitest;

namespace {

// Characters no name or label of these screens holds.
const QString kTypedPassword = QStringLiteral("Q7ZJ9X");
const QString kPasswordRole = QStringLiteral("password text");

// Where a typed character shows in `text`: any of them in a password
// field's own text; elsewhere two in a row, or one alone (a reader says a
// deleted character by itself).
bool holdsTyped(const QString &text, bool passwordField)
{
    if (passwordField)
        return std::any_of(kTypedPassword.begin(), kTypedPassword.end(), [&](QChar c) { return text.contains(c); });
    const QString trimmed = text.trimmed();
    if (trimmed.size() == 1 && kTypedPassword.contains(trimmed))
        return true;
    for (qsizetype i = 0; i + 1 < kTypedPassword.size(); ++i) {
        if (text.contains(kTypedPassword.mid(i, 2)))
            return true;
    }
    return false;
}

} // namespace

class SpokenFieldTest : public QObject
{
    Q_OBJECT

    Fixture f;
    std::unique_ptr<ScreenReaderListener> listener;
    fake::TenantServer provider;

    // Two round trips to the listener: what the program sent before them
    // has been heard by then.
    bool heardAll() { return listener->readTree() && listener->readTree(); }

    const TextField *passwordField() const
    {
        for (const TextField &field : std::as_const(listener->textFields)) {
            if (field.role == kPasswordRole)
                return &field;
        }
        return nullptr;
    }

    QString fieldsRead() const
    {
        QStringList lines;
        for (const TextField &field : std::as_const(listener->textFields))
            lines << QStringLiteral("%1 \"%2\" (%3 characters): %4").arg(field.role, field.name).arg(field.count).arg(field.ranges.join(u'|'));
        return lines.join(u'\n') + QStringLiteral("\nlistener: ") + listener->errors.join(u'\n');
    }

    // Everything the bus carried since the marks, and every text range now,
    // that holds a typed character.
    QStringList leaks(qsizetype textsFrom, qsizetype propertiesFrom)
    {
        QStringList found;
        for (qsizetype i = textsFrom; i < listener->textEvents.size(); ++i) {
            const HeardText &heard = listener->textEvents.at(i);
            if (holdsTyped(heard.data, heard.role == kPasswordRole) || holdsTyped(heard.name, false))
                found << QStringLiteral("text-changed:%1 on %2 \"%3\": \"%4\"").arg(heard.kind, heard.role, heard.name, heard.data);
        }
        for (qsizetype i = propertiesFrom; i < listener->propertyEvents.size(); ++i) {
            const HeardProperty &change = listener->propertyEvents.at(i);
            if (holdsTyped(change.name, false) || holdsTyped(change.description, false))
                found << QStringLiteral("%1 on %2: \"%3\" / \"%4\"").arg(change.kind, change.role, change.name, change.description);
        }
        if (!listener->readTexts()) {
            found << QStringLiteral("the text fields could not be read");
            return found;
        }
        for (const TextField &field : std::as_const(listener->textFields)) {
            const bool password = field.role == kPasswordRole;
            if (holdsTyped(field.name, false) || holdsTyped(field.description, false))
                found << QStringLiteral("%1 named \"%2\", described \"%3\"").arg(field.role, field.name, field.description);
            for (const QString &range : field.ranges) {
                if (holdsTyped(range, password))
                    found << QStringLiteral("%1 \"%2\" gives the range \"%3\"").arg(field.role, field.name, range);
            }
        }
        return found;
    }

    // Types the password into the control with the keyboard, deletes two
    // characters by BackSpace, then the rest by Ctrl+A and BackSpace; after
    // each step nothing the bus carries holds a typed character.
    void typeAndErase(const std::function<QWidget *()> &target)
    {
        const qsizetype texts = listener->textEvents.size();
        const qsizetype properties = listener->propertyEvents.size();
        QWidget *to = target();
        QVERIFY(to);
        QTest::keyClicks(to, kTypedPassword);
        QVERIFY(heardAll());
        QStringList found = leaks(texts, properties);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("typed:\n") + found.join(u'\n')));
        // The password reached the field.
        const TextField *field = passwordField();
        QVERIFY2(field && field->count == kTypedPassword.size(), qPrintable(fieldsRead()));

        for (int i = 0; i < 2; ++i)
            QTest::keyClick(target(), Qt::Key_Backspace);
        QVERIFY(heardAll());
        found = leaks(texts, properties);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("after BackSpace:\n") + found.join(u'\n')));
        field = passwordField();
        QVERIFY2(field && field->count == kTypedPassword.size() - 2, qPrintable(fieldsRead()));

        QTest::keyClick(target(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target(), Qt::Key_Backspace);
        QVERIFY(heardAll());
        found = leaks(texts, properties);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("after Ctrl+A BackSpace:\n") + found.join(u'\n')));
        field = passwordField();
        QVERIFY2(field && field->count == 0, qPrintable(fieldsRead()));
    }

    // A native field: each change was announced, masked.
    void expectMaskedEvents(qsizetype from)
    {
        int inserted = 0;
        int deleted = 0;
        for (qsizetype i = from; i < listener->textEvents.size(); ++i) {
            const HeardText &heard = listener->textEvents.at(i);
            if (heard.role != kPasswordRole)
                continue;
            (heard.kind == QLatin1String("insert") ? inserted : deleted) += int(heard.data.size());
        }
        QVERIFY2(inserted == kTypedPassword.size() && deleted == kTypedPassword.size(),
                 qPrintable(QStringLiteral("%1 inserted, %2 deleted").arg(inserted).arg(deleted)));
    }

    static QWidget *focused() { return QApplication::focusWidget(); }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                 "run through tests/atspi/with-accessibility-bus.sh (CTest does)");
        if (!QFileInfo(kSystemPython).isExecutable())
            TAVRIX_SKIP_MISSING("no /usr/bin/python3 (scripts/install-deps installs it)");
        f.start();
        TAVRIX_START_SCREEN_READER(listener, kEngineWaitMs);
    }

    void init() { f.reset(); }

    void cleanupTestCase()
    {
        f.reset();
        listener.reset();
    }

    // The sign-in screen over the stand-in library, with its form showing.
    LoginViewController *showSignIn()
    {
        DialogHostScreen *host = f.showHost();
        auto *screen = qobject_cast<LoginViewController *>(f.board.instantiateControllerWithIdentifier(QStringLiteral("LoginViewController")));
        if (!screen)
            return nullptr;
        screen->setParent(host);
        screen->setGeometry(host->rect());
        screen->show();
        screen->viewUserForm->show();
        screen->viewLoginBox->show();
        host->activateWindow();
        return QTest::qWaitForWindowActive(host) ? screen : nullptr;
    }

    void signInForm()
    {
        LoginViewController *screen = showSignIn();
        QVERIFY(screen);
        screen->viewCompanyTenant->hide();
        screen->textfieldPassword->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(screen->textfieldPassword->hasFocus());
        const qsizetype from = listener->textEvents.size();
        QPointer<QLineEdit> field = screen->textfieldPassword;
        typeAndErase([field] { return field.data(); });
        if (QTest::currentTestFailed())
            return;
        expectMaskedEvents(from);
    }

    // The text field whose whole text is `text`, as the bus gives it; the
    // attribute runs read at each offset must join over all of it (a screen
    // reader finds the language of a text's parts by joining them, and read
    // a text short: "Demo Schoo selected."), and the word at its end is read.
    void expectReadWhole(const QString &text)
    {
        const TextField *read = nullptr;
        for (const TextField &candidate : std::as_const(listener->textFields)) {
            if (candidate.ranges.value(0) == text)
                read = &candidate;
        }
        QVERIFY2(read, qPrintable(text + QStringLiteral(" is not read; the fields: ") + fieldsRead()));
        QVERIFY2(read->ranges.contains(text), qPrintable(fieldsRead()));
        const QString lastWord = text.section(u' ', -1);
        QVERIFY2(read->wordsAtEnd.contains(lastWord),
                 qPrintable(QStringLiteral("%1: the word at the end is read as \"%2\"").arg(text, read->wordsAtEnd.join(QStringLiteral("\", \"")))));
        int start = -1;
        int end = -1;
        for (int offset = 0; offset < read->runs.size(); ++offset) {
            const auto [runStart, runEnd] = read->runs.at(offset);
            if (start < 0)
                start = std::max(runStart, offset);
            end = runEnd;
        }
        QVERIFY2(start == 0 && end == text.size(),
                 qPrintable(QStringLiteral("%1: the runs join to %2..%3, read as \"%4\"").arg(text).arg(start).arg(end).arg(text.mid(0, end))));
    }

    void typedTextIsReadWhole()
    {
        LoginViewController *screen = showSignIn();
        QVERIFY(screen);
        const QList<QPair<QLineEdit *, QString>> typed = {{screen->textfieldCompanyName, QStringLiteral("Demo School")},
                                                         {screen->textfieldUsername, QStringLiteral("learner")}};
        for (const auto &[field, text] : typed) {
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(field, text);
            field->selectAll();
        }
        QVERIFY(heardAll() && listener->readTexts());
        for (const auto &[field, text] : typed) {
            expectReadWhole(text);
            if (QTest::currentTestFailed())
                return;
        }

        // A page's field (the reader's note editor is one): the web engine's
        // own node, read through the desktop's bridge.
        auto *view = new QWebEngineView(screen);
        view->setGeometry(0, 0, 400, 200);
        view->setHtml(QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Notes</title></head>"
                                     "<body><label>Note <textarea id='note'></textarea></label></body></html>"));
        view->show();
        QPointer<QWebEnginePage> page = view->page();
        QVERIFY(QTest::qWaitFor([&] { return page && !page->isLoading() && evaluate(page, "document.getElementById('note') !== null").toBool(); },
                                kEngineWaitMs));
        view->setFocus(Qt::TabFocusReason);
        QVERIFY(evaluate(page, "document.getElementById('note').focus(); document.activeElement.id").toString() == QLatin1String("note"));
        const QString note = QStringLiteral("Crabs walk sideways");
        QTest::keyClicks(view->focusProxy(), note);
        QVERIFY(QTest::qWaitFor([&] { return evaluate(page, "document.getElementById('note').value").toString() == note; }, kEngineWaitMs));
        QVERIFY2(QTest::qWaitFor([&] {
                     return listener->readTexts() && std::any_of(listener->textFields.cbegin(), listener->textFields.cend(),
                                                                 [&](const TextField &field) { return field.ranges.value(0) == note; });
                 }, kEngineWaitMs),
                 qPrintable(fieldsRead()));
        expectReadWhole(note);
    }

    void credentialsDialog()
    {
        auto shelf = BookshelfManager::singletonInstance();
        shelf->setBookShelfProductsData({{QStringLiteral("501"), QVariantMap{{"title", "Tool"}, {"launchToolId", "T-77"}}}});
        shelf->setDicKRTData({{"username", ""}, {"password", ""}, {"toolType", "KRTX"}, {"toolName", "Quill"}});
        shelf->setLaunchBookID(QStringLiteral("501"));
        DialogHostScreen *host = f.showHost();
        host->performSegueWithIdentifier(QStringLiteral("LibraryToKRTViewIdentifier"));
        f.settle(400);
        auto *dialog = qobject_cast<KRTViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
        QVERIFY(dialog);
        host->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host->window()));
        dialog->textfieldPassword->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(dialog->textfieldPassword->hasFocus());
        const qsizetype from = listener->textEvents.size();
        QPointer<QLineEdit> field = dialog->textfieldPassword;
        typeAndErase([field] { return field.data(); });
        if (QTest::currentTestFailed())
            return;
        expectMaskedEvents(from);
    }

    // A provider's sign-in page, as the single-sign-on window shows it.
    void singleSignOnPage()
    {
        provider.on(QStringLiteral("GET"), QStringLiteral("/provider/login"),
                    fake::Response::text("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Provider sign-in</title></head><body>"
                                         "<form><label>User name <input id='user'></label>"
                                         "<label>Password <input id='password' type='password'></label>"
                                         "<button type='submit'>Sign in</button></form></body></html>",
                                         200, "text/html; charset=utf-8"));
        QVERIFY(provider.isRunning() || provider.start());
        DialogHostScreen *host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QPointer<LoginWebVC> window = qobject_cast<LoginWebVC *>(f.board.instantiateControllerWithIdentifier(QStringLiteral("LoginWebVC")));
        QVERIFY(window);
        window->setLogin(5, provider.url(QStringLiteral("/provider/login")).toString(), provider.url(QStringLiteral("/answer")).toString(), nullptr);
        window->resize(host->size());
        window->loadViewIfNeeded();
        QPointer<QWebEnginePage> page = window->loginScreenWebView->page();
        host->presentViewControllerAsModalWindow(window);
        QVERIFY(QTest::qWaitFor([&] { return window && page && !page->isLoading() && evaluate(page, "document.getElementById('password') !== null").toBool(); },
                                kEngineWaitMs));
        window->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window->window()));
        window->loginScreenWebView->setFocus(Qt::TabFocusReason);
        QVERIFY(evaluate(page, "document.getElementById('password').focus(); document.activeElement.id").toString() == QLatin1String("password"));
        // The page's tree is there once the field is.
        QVERIFY2(QTest::qWaitFor([this] { return listener->readTexts() && passwordField(); }, kEngineWaitMs), qPrintable(fieldsRead()));
        QPointer<QWebEngineView> view = window->loginScreenWebView;
        typeAndErase([view] { return view ? view->focusProxy() : nullptr; });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(evaluate(page, "document.getElementById('password').value").toString(), QString());
    }
};

TAVRIX_ATSPI_TEST(SpokenFieldTest)
#include "SpokenFieldTest.moc"
