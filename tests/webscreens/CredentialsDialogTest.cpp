// The credentials dialog with a real web view over a stand-in library,
// opened by its segue: modes and prefilled fields, the limits of user edits,
// the checks before a save, the save through the credential service on the
// operations queue, the card laid out from the page's height, and links.
#include "TestMain.h"
#include "WebScreensFixture.h"

#include "app/Language.h"
#include "shelf/GridImage.h"
#include "app/Utility.h"
#include "webscreens/KRTViewController.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <mutex>

using namespace webtest;

namespace credentialsdialogtest {

// Filled by position from the saver's arguments, so the order must stay user name, password, tool
// id. Both texts are plain strings, so swapped fields would still compile.
struct Save
{
    QString userName;
    QString password;
    QString toolID;
};

// Looks the text up in the program's own string table, so the expected messages follow the current
// language instead of being written out here. Keys are read as Latin-1.
QString credentialsText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace credentialsdialogtest

using namespace credentialsdialogtest;

// A test fills the bookshelf through open(), which performs the segue and picks up the dialog from
// the top of the navigation stack. What the dialog does then arrives in two places: saves land in
// m_saves through the saver set in initTestCase, and products started without a dialog land in
// launched. init() empties both before each test. Engine work is polled in real time, while the
// dialog's own delays are run by settle().
class CredentialsDialogTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    // Turns null when the screen is deleted, which is how the tests see that the dialog has really
    // gone and is not just hidden.
    QPointer<KRTViewController> dialog;
    // Read and written without the mutex, so the launcher has to be called on the test's own
    // thread.
    QStringList launched;

    // Guards m_saves and m_saveAnswer, because the saver is called from the operations queue while
    // the test reads on its own thread.
    std::mutex m_mutex;
    QList<Save> m_saves;
    bool m_saveAnswer = true;

    // Returns a copy taken under the lock, so a test can compare it without holding the mutex and
    // without the list changing underneath.
    QList<Save> saves()
    {
        std::lock_guard lock(m_mutex);
        return m_saves;
    }

    // The launch stores the record and the product, then performs the segue.
    void open(const QVariantMap &record, const QString &productID = QStringLiteral("501"))
    {
        auto shelf = BookshelfManager::singletonInstance();
        // The tool id T-77 belongs to the product, not to the record. The save tests expect
        // exactly this value to reach the saver.
        shelf->setBookShelfProductsData({{productID, QVariantMap{{"title", "Tool"}, {"launchToolId", "T-77"}}}});
        shelf->setDicKRTData(record);
        // The launch id doubles as a marker: it stays 501 while the dialog is open and is expected
        // to be empty once the dialog has closed or was never needed.
        shelf->setLaunchBookID(productID);
        host = f.showHost();
        host->performSegueWithIdentifier(QStringLiteral("LibraryToKRTViewIdentifier"));
        f.settle(400);
        const QList<ViewController *> stack = AppDelegate::sharedDelegate()->mainNavigationController();
        // The cast gives null when the top screen is not the dialog. That is the case after a
        // record with nothing to enter, where only the host is left on the stack.
        dialog = qobject_cast<KRTViewController *>(stack.last());
    }

    // Opens with the record and waits for the instructions and the layout.
    void openAndLoad(const QVariantMap &record)
    {
        open(record);
        QVERIFY(dialog);
        // The body can still be missing while the page loads, so the script answers 0 then instead
        // of failing. Any text at all ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(dialog->webviewKRTContent->page(), "document.body ? document.body.textContent.length : 0").toInt() > 0, kEngineWaitMs);
    }

    // The password is a null string unless given. The tool name Quill is what modes() later looks
    // for in the instructions.
    static QVariantMap record(const QString &type, const QString &user, const QString &password = QString())
    {
        return {{"username", user}, {"password", password}, {"toolType", type}, {"toolName", "Quill"}};
    }

    // Presses the save button and runs the two steps and the save.
    void saveNow()
    {
        QTest::mouseClick(dialog->btnUpdateKRTCredentials, Qt::LeftButton);
        // The steps run one after the other: the first wait brings the disabling of the fields,
        // the second starts the save, and the last settle lets the queue's answer be handled.
        // save() checks each stage by itself.
        f.settle(KRTViewController::DisableDelayMs);
        f.settle(KRTViewController::SaveDelayMs);
        f.settle();
    }

private slots:
    void initTestCase()
    {
        f.start();
        // The saver stands in for the credential service. It notes the arguments, and its return
        // value decides between accepted and refused. The lock covers both the append and the
        // reading of the answer.
        KRTViewController::setCredentialSaver([this](const QString &user, const QString &password, const QString &tool) {
            std::lock_guard lock(m_mutex);
            m_saves << Save{user, password, tool};
            return m_saveAnswer;
        });
        KRTViewController::setProductLauncher([this](const QString &productID) { launched << productID; });
    }

    void cleanupTestCase()
    {
        // The saver and the launcher capture this object, so they are replaced by empty functions
        // before it goes away.
        KRTViewController::setCredentialSaver({});
        KRTViewController::setProductLauncher({});
    }

    void init()
    {
        f.reset();
        launched.clear();
        std::lock_guard lock(m_mutex);
        m_saves.clear();
        // The refused row of save() sets this to false. Without the reset, later tests would run
        // with a service that refuses.
        m_saveAnswer = true;
    }

    // ---- nothing to enter ----

    void nothingToEnter_data()
    {
        // Basic mode locks the user name field, so a basic record without a user leaves nothing
        // sensible to type. The rows also show that the type ignores case, and that the words NULL
        // and (null) count as no name.
        QTest::addColumn<QVariantMap>("record");
        QTest::newRow("no record") << QVariantMap();
        QTest::newRow("basic, empty user") << record("KRT", "");
        QTest::newRow("basic, null user") << record("krt", "NULL");
        QTest::newRow("basic, (null) user") << record("Krt", "(null)");
    }

    void nothingToEnter()
    {
        QFETCH(QVariantMap, record);
        open(record);
        // The product is launched at once under its own id. The stack keeps only the host, and the
        // launch id is cleared just as after a closed dialog.
        QCOMPARE(launched, QStringList{"501"});
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
        QCOMPARE(BookshelfManager::singletonInstance()->LaunchBookID(), QString());
        QCOMPARE(f.alertCount(), 0);
    }

    // ---- modes and prefill ----

    void modes_data()
    {
        // Only KRT, in upper or lower case, gives the basic mode. KRTX and other types give the
        // advanced one.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("user");
        QTest::addColumn<qint64>("mode");
        QTest::addColumn<QString>("shownUser");
        QTest::newRow("KRT") << "KRT" << "ann.k" << qint64(KRTViewController::Basic) << "ann.k";
        QTest::newRow("krt lower case") << "krt" << "ann.k" << qint64(KRTViewController::Basic) << "ann.k";
        QTest::newRow("KRTX") << "KRTX" << "ann.k" << qint64(KRTViewController::Advanced) << "ann.k";
        // A null user does not stop an advanced dialog from opening, since the name can be typed
        // there. The field starts empty instead of showing the word null.
        QTest::newRow("other, null user") << "LTI" << "null" << qint64(KRTViewController::Advanced) << "";
    }

    void modes()
    {
        QFETCH(QString, type);
        QFETCH(QString, user);
        QFETCH(qint64, mode);
        QFETCH(QString, shownUser);
        // The product's thumbnail, as the bookshelf stores it.
        QImage thumbnail(90, 120, QImage::Format_RGB32);
        thumbnail.fill(QColor(46, 134, 171));
        // Saved before the dialog opens and under the same product id, so that the pixmap check
        // further down has an image to find.
        QVERIFY(thumbnail.save(GridImage::gridThumbnailPath(QStringLiteral("501")), "PNG"));

        open(record(type, user, QStringLiteral("pw")));
        QVERIFY(dialog);
        QVERIFY(launched.isEmpty());
        QCOMPARE(dialog->displayModeForKRT, mode);
        const bool basic = mode == KRTViewController::Basic;
        // In basic mode the user name is shown but locked, and only the password can be changed.
        QCOMPARE(dialog->textfieldUsername->isEnabled(), !basic);
        QCOMPARE(dialog->textfieldUsername->text(), shownUser);
        QCOMPARE(dialog->textfieldPassword->text(), QStringLiteral("pw"));
        QCOMPARE(dialog->textfieldPassword->echoMode(), QLineEdit::Password);
        // Compares two truth values, so it checks both directions: basic has exactly this height,
        // and advanced must have a different one.
        QCOMPARE(dialog->preferredContentSize().height() == KRTViewController::BasicPreferredHeight, basic);
        QCOMPARE(dialog->btnUpdateKRTCredentials->text(),
                 credentialsText(basic ? "ID_KRT_USER_DETAILS_UPDATE_LABEL" : "ID_KRT_USER_DETAILS_SAVE_LABEL"));
        QCOMPARE(dialog->labelUsername->text(), credentialsText("ID_KRT_USERNAME_LABEL"));
        QCOMPARE(dialog->textfieldPassword->placeholderText(), credentialsText("ID_KRT_PASSWORD_PLACEHOLDER"));
        // A screen reader names each field by its caption.
        for (const auto &[field, key] : {std::pair{dialog->textfieldUsername, "ID_KRT_USERNAME_LABEL"},
                                         std::pair{dialog->textfieldPassword, "ID_KRT_PASSWORD_LABEL"}}) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(field);
            QVERIFY(node);
            QCOMPARE(node->text(QAccessible::Name), credentialsText(key));
        }
        QVERIFY(!dialog->imageViewProduct->pixmap().isNull());
        // The instructions name the tool.
        QVERIFY(dialog->instructionsHtml().contains(QStringLiteral("Quill")));
        // The placeholder must have been replaced, not merely joined by the name.
        QVERIFY(!dialog->instructionsHtml().contains(QStringLiteral("<Tool Name>")));
    }

    // A tool name from the server is text in the page, never markup.
    void toolNameIsText()
    {
        QVariantMap r = record("KRTX", "ann");
        // Put into the page as markup, this would create an element with the id evil, and its
        // failing image would set the title to ran. The checks below look for each of these
        // effects and for the literal text.
        r.insert("toolName", "<img id=evil src=x onerror=\"document.title='ran'\">");
        openAndLoad(r);
        QWebEnginePage *page = dialog->webviewKRTContent->page();
        QCOMPARE(evaluate(page, "document.getElementById('evil') === null").toBool(), true);
        QVERIFY(evaluate(page, "document.body.textContent").toString().contains(QStringLiteral("<img id=evil")));
        QVERIFY(page->title() != QStringLiteral("ran"));
    }

    // ---- limits of the user's edits ----

    void limits()
    {
        // Ten units over the limit of 60, to show that a stored name is not cut when it is filled
        // in.
        const QString stored(70, u'u');
        open(record("KRTX", stored));
        QVERIFY(dialog);
        // The dialog's own value is shown whole until the user edits it.
        QCOMPARE(dialog->textfieldUsername->text().size(), 70);
        dialog->textfieldUsername->setFocus();
        dialog->textfieldUsername->end(false);
        QTest::keyClick(dialog->textfieldUsername, Qt::Key_Backspace);
        // Backspace takes 70 down to 69, and the first edit then applies the limit, which leaves
        // 60 and not 69.
        QCOMPARE(dialog->textfieldUsername->text(), QString(60, u'u'));

        dialog->textfieldUsername->clear();
        QTest::keyClicks(dialog->textfieldUsername, QString(61, u'a'));
        QCOMPARE(dialog->textfieldUsername->text(), QString(60, u'a'));

        dialog->textfieldUsername->clear();
        QGuiApplication::clipboard()->setText(QString(100, u'p'));
        QTest::keySequence(dialog->textfieldUsername, QKeySequence::Paste);
        // Pasting takes another way in than typing, so it is tested apart: 100 units go in and the
        // first 60 stay.
        QCOMPARE(dialog->textfieldUsername->text(), QString(60, u'p'));

        dialog->textfieldPassword->clear();
        QTest::keyClicks(dialog->textfieldPassword, QString(21, u'x'));
        QCOMPARE(dialog->textfieldPassword->text(), QString(20, u'x'));
        // Units, not characters: ten faces take twenty units.
        dialog->textfieldPassword->clear();
        // Each face is a surrogate pair of two UTF-16 units, so eleven make 22. The limit of 20
        // leaves ten whole faces.
        QGuiApplication::clipboard()->setText(QString::fromUtf8("\U0001F600").repeated(11));
        QTest::keySequence(dialog->textfieldPassword, QKeySequence::Paste);
        QCOMPARE(dialog->textfieldPassword->text().size(), 20);
    }

    // ---- checks before a save ----

    void checks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Both fields are wrong here, yet only the message about the user name is expected: the
        // name is checked first, and one alert is enough.
        QTest::newRow("blank user, empty password") << " \t " << "" << "ID_ENTER_USERNAME_MSG";
        QTest::newRow("user, empty password") << "ann" << "" << "ID_ENTER_PASSWORD_MSG";
        QTest::newRow("user, blank password") << "ann" << "  " << "ID_ENTER_PASSWORD_MSG";
    }

    void checks()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        open(record("KRTX", "x"));
        QVERIFY(dialog);
        // Set after opening, so the record's user x only serves to bring the dialog up.
        dialog->textfieldUsername->setText(user);
        dialog->textfieldPassword->setText(password);
        saveNow();
        QCOMPARE(f.alertMessages(), QStringList{credentialsText(qPrintable(message))});
        QCOMPARE(f.alerts.last().title, QStringLiteral("Tavrix"));
        QVERIFY(saves().isEmpty());
        QVERIFY(dialog);
        // After a failed check the field must be usable again and the loader gone, so the user can
        // correct the entry and try once more.
        QVERIFY(dialog->textfieldUsername->isEnabled());
        QCOMPARE(Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).size(), 0);
    }

    void offline()
    {
        open(record("KRTX", "ann", "pw"));
        // Goes offline only after the dialog is open and with both fields filled. The alert
        // therefore comes from the check made at the click.
        f.reachability.setOnline(false);
        saveNow();
        QCOMPARE(f.alertMessages(), QStringList{credentialsText("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
        QVERIFY(saves().isEmpty());
        QVERIFY(dialog);
        QVERIFY(dialog->textfieldUsername->isEnabled());
        QCOMPARE(Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).size(), 0);
    }

    // ---- saving ----

    void save_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    void save()
    {
        QFETCH(bool, accepted);
        m_saveAnswer = accepted;
        open(record("KRTX", "", ""));
        // Taken before the save, because the same view is searched for loaders again after the
        // work is done.
        QWidget *loaderView = AppDelegate::sharedDelegate()->mainContentView();
        // Blanks around the name pass the check and are saved as typed.
        QTest::keyClicks(dialog->textfieldUsername, QStringLiteral(" ann "));
        QTest::keyClicks(dialog->textfieldPassword, QStringLiteral("s3cret"));

        QTest::mouseClick(dialog->btnUpdateKRTCredentials, Qt::LeftButton);
        f.settle();
        QCOMPARE(Utility::allDZLoadersForView(loaderView).size(), 1);
        // The loader appears at the click, but the fields stay enabled until the first delay has
        // run.
        QVERIFY(dialog->textfieldUsername->isEnabled());
        f.settle(KRTViewController::DisableDelayMs);
        QVERIFY(!dialog->textfieldUsername->isEnabled());
        QVERIFY(!dialog->textfieldPassword->isEnabled());
        // Disabling the fields and starting the save are separate steps, so nothing may have
        // reached the service yet.
        QVERIFY(saves().isEmpty());
        f.settle(KRTViewController::SaveDelayMs);
        f.settle();

        QCOMPARE(saves().size(), 1);
        QCOMPARE(saves().first().userName, QStringLiteral(" ann "));
        QCOMPARE(saves().first().password, QStringLiteral("s3cret"));
        QCOMPARE(saves().first().toolID, QStringLiteral("T-77"));
        QCOMPARE(Utility::allDZLoadersForView(loaderView).size(), 0);
        f.settle(600); // the fade-out
        QVERIFY(!dialog);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
        QCOMPARE(BookshelfManager::singletonInstance()->LaunchBookID(), QString());
        // Saving credentials closes the dialog but does not start the product.
        QVERIFY(launched.isEmpty());
        // A refused save closes the dialog just like an accepted one. The only visible difference
        // is that no success message is shown.
        QCOMPARE(f.alertMessages(), accepted ? QStringList{credentialsText("ID_UPDATED_SUCCESS")} : QStringList());
    }

    // Clicks while a save is pending, on the button or the backdrop, do
    // nothing: one save, with the tool id of the click.
    void pendingSaveIgnoresClicks()
    {
        open(record("KRTX", "ann", "pw"));
        QTest::mouseClick(dialog->btnUpdateKRTCredentials, Qt::LeftButton);
        // The second click comes before the first delay has run, while the fields are still
        // enabled, so the pending save itself has to block it.
        QTest::mouseClick(dialog->btnUpdateKRTCredentials, Qt::LeftButton);
        f.settle(KRTViewController::DisableDelayMs);
        dialog->btnUpdateKRTCredentials->click();
        // The point lies in the corner, outside the card, which is centred and half as wide as the
        // dialog. The unchanged launch id below shows that no closing has begun.
        QTest::mouseClick(dialog->btnDismissPopUp, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(dialog);
        QCOMPARE(BookshelfManager::singletonInstance()->LaunchBookID(), QStringLiteral("501"));
        f.settle(KRTViewController::SaveDelayMs);
        // Waits through both delays once more, so that a save started by one of the extra clicks
        // would have time to show up in the count.
        f.settle(KRTViewController::DisableDelayMs + KRTViewController::SaveDelayMs);
        f.settle();
        QCOMPARE(saves().size(), 1);
        QCOMPARE(saves().first().toolID, QStringLiteral("T-77"));
        QCOMPARE(f.alertMessages(), QStringList{credentialsText("ID_UPDATED_SUCCESS")});
    }

    // The backdrop closes the dialog when no save is pending.
    void backdropCloses()
    {
        open(record("KRTX", "ann", "pw"));
        QTest::mouseClick(dialog->btnDismissPopUp, Qt::LeftButton, {}, QPoint(5, 5));
        f.settle(600);
        QVERIFY(!dialog);
        QCOMPARE(BookshelfManager::singletonInstance()->LaunchBookID(), QString());
        // Closing over the backdrop drops the entries without saving them, although both fields
        // were filled.
        QVERIFY(saves().isEmpty());
    }

    // ---- the instructions ----

    // The card is laid out from the page's height: web view 10 points above
    // the form, the card 10 points above the web view, centred.
    void cardFromDocumentHeight()
    {
        // The instructions must have arrived first, or their load could replace the test page set
        // on the next line.
        openAndLoad(record("KRTX", "ann"));
        dialog->webviewKRTContent->setHtml(QStringLiteral("<!DOCTYPE html><body style='margin:0'><div id='d' style='height:100px'></div></body>"));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(dialog->webviewKRTContent->page(), "document.getElementById('d') !== null").toBool(), kEngineWaitMs);
        // The web view gets the page's height plus 20: 100 gives 120 here, and 300 gives 320
        // further down.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->webviewKRTContent->height(), 120, kEngineWaitMs);
        QWidget *card = dialog->boxInfoExternalResources;
        QWidget *form = dialog->viewFormExternalResources;
        QWidget *web = dialog->webviewKRTContent;
        QCOMPARE(web->y(), 10);
        QCOMPARE(form->y() - (web->y() + web->height()), 10);
        // Below the form 20 points stay free, twice the gap used above it. With the web view at
        // 120, the card is 160 plus the form's height.
        QCOMPARE(form->y() + form->height(), card->height() - 20);
        QCOMPARE(card->height(), 10 + 120 + 10 + form->height() + 20);
        QCOMPARE(card->width(), dialog->width() / 2);
        QCOMPARE(card->x(), dialog->width() / 4);
        QCOMPARE(card->y(), (dialog->height() - card->height()) / 2);

        // Calls the layout directly with a new height, to show that the card is centred again when
        // its content grows and not only on the first load.
        dialog->layoutForDocumentHeight(300);
        QCOMPARE(web->height(), 320);
        QCOMPARE(card->y(), (dialog->height() - card->height()) / 2);
    }

    // A followed link leaves for the browser (web addresses only); the
    // instructions stay.
    void links()
    {
        openAndLoad(record("KRTX", "ann"));
        QWebEngineView *view = dialog->webviewKRTContent;
        const QString origin = evaluate(view->page(), "document.body.innerHTML").toString();
        QVERIFY(!origin.isEmpty());
        // The final 1 gives the script a plain number as its result instead of a page element.
        evaluate(view->page(), "var a = document.createElement('a'); a.id = 'l'; a.href = 'https://help.example.org/tool?x=1';"
                               "document.body.appendChild(a);"
                               "var m = document.createElement('a'); m.id = 'm'; m.href = 'mailto:someone@example.org';"
                               "document.body.appendChild(m); 1");
        evaluate(view->page(), "document.getElementById('l').click(); 1");
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace.openedURLs(), QList<QUrl>{QUrl("https://help.example.org/tool?x=1")}, kEngineWaitMs);
        evaluate(view->page(), "document.getElementById('m').click(); 1");
        f.settle();
        QTest::qWait(200);
        // The mail link must not reach the browser. The wait before gives a wrong opening time to
        // happen, and the count stays at the one web link.
        QCOMPARE(f.workspace.openedURLs().size(), 1);
        // The link was added by script, so it would be lost if the click had loaded another page
        // or reloaded this one.
        QVERIFY(evaluate(view->page(), "document.getElementById('l') !== null").toBool());
        QVERIFY(dialog->webviewKRTContent->contextMenuPolicy() == Qt::NoContextMenu);
    }
};

// The moc file has to be included below because the class with Q_OBJECT is declared in this source
// file and not in a header.
TAVRIX_TEST(CredentialsDialogTest)
#include "CredentialsDialogTest.moc"
