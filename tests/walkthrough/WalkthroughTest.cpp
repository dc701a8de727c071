// A newcomer's first run against the demo school, through the real windows:
// the program's own start, splash, company step and login, the library grid,
// a book downloaded, opened, highlighted and noted in the real reader page,
// its notes at the school, search and a filter, a PDF and a film, sign-out
// and the teacher's sign-in; then the second day: the program and the demo
// school both restarted (the program in a process of its own on the same
// home folder), the learner's session restored, a download, a Sync, the
// book with the first day's note and recording, and every other kind of
// product opened once. The browser and document viewer are the workspace
// fake, the microphone and the desktop keychain fakes; everything else is
// the program's. Each step is a test function, run in order; a failed step
// leaves screenshots of the windows in the output folder and skips the
// steps after it.
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "FakeMicrophone.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "detail/CustomProductAnalyticsCell.h"
#include "detail/ProductDetailViewController.h"
#include "downloads/BookshelfDownloads.h"
#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "header/MenuOptionsViewController.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryViewController.h"
#include "library/TileGeometry.h"
#include "library/TileState.h"
#include "library/filters/DynamicFilterCell.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationCell.h"
#include "notifications/NotificationDataManager.h"
#include "notifications/NotificationViewController.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "signin/LoginViewController.h"
#include "signin/SplashViewController.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "webscreens/MediaPlayerPane.h"
#include "webscreens/MiscProductLaunchViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "wiring/MainWindowStart.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>

using namespace webtest;

namespace {

constexpr int kStepMs = 60000; // generous: the suite runs in parallel on a cold machine

// Waits as a user waits for what a step expects, then checks it. An alert on
// the way ends the wait at once: nothing a step waits for comes after one.
#define WAIT_VERIFY2(condition, message)          \
    do {                                          \
        settle([&] { return bool(condition); }); \
        QVERIFY2(condition, message);             \
    } while (false)
#define WAIT_VERIFY(condition) WAIT_VERIFY2(condition, #condition)
#define WAIT_VERIFY_OR(condition, value)                                                    \
    do {                                                                                    \
        settle([&] { return bool(condition); });                                           \
        if (!QTest::qVerify(bool(condition), #condition, "", __FILE__, __LINE__))          \
            return value;                                                                   \
    } while (false)
#define WAIT_COMPARE(actual, expected)                    \
    do {                                                  \
        settle([&] { return (actual) == (expected); }); \
        QCOMPARE(actual, expected);                       \
    } while (false)

QString topName()
{
    return topScreen() ? QString::fromLatin1(topScreen()->metaObject()->className()) : QString();
}

LibraryViewController *library()
{
    return qobject_cast<LibraryViewController *>(topScreen());
}

QStringList gridIds()
{
    return library() ? library()->arrProductList() : QStringList();
}

int rowOf(const QString &id)
{
    return int(gridIds().indexOf(id));
}

TileLook look(const QString &id)
{
    const int row = rowOf(id);
    return row < 0 ? TileLook() : library()->gridModel()->lookAt(row);
}

// Clicks a part of a product's tile, as a user does.
void clickTile(const QString &id, TilePart part = TilePart::Tile)
{
    QVERIFY(library());
    QVERIFY(clickTilePart(library()->libraryCollectionView, id, part, kStepMs));
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

QString title(const QString &id)
{
    return look(id).title;
}

} // namespace

// What both days share: the school, the desktop's fakes and the steps a
// user takes again and again.
class WalkthroughSteps : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<demo::School> m_school;
    fake::Keychain m_keychain;
    fake::Microphone m_microphone;
    FakeReachability m_reachability{true};
    FakeWorkspace m_workspace;
    fake::AlertPresenter m_alerts;
    QPointer<ScreenWindow> m_window;
    QString m_shots;
    bool m_failed = false;
    const demo::School::Ids m_learner = demo::School::learnerProducts();
    const demo::School::Ids m_teacher = demo::School::teacherProducts();

    void settle(const std::function<bool()> &reached)
    {
        const int alerts = m_alerts.count();
        QDeadlineTimer deadline(kStepMs);
        while (!reached() && m_alerts.count() == alerts && !deadline.hasExpired())
            QTest::qWait(20);
    }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : m_alerts.shown())
            messages << shown.alert.message;
        return messages;
    }

    // What a user waits for: the product downloaded and unpacked, and no
    // message left on its tile (a book's theme arrives after the book, and
    // the tile takes no click until it has).
    void download(const QString &id)
    {
        QCOMPARE(look(id).state, TileStateKind::NotDownloaded);
        clickTile(id, TilePart::DownloadButton);
        WAIT_VERIFY(look(id).state == TileStateKind::Downloaded && look(id).messageHidden);
        QVERIFY(QFileInfo(BookshelfDownloads::productFolderPath(id)).isDir());
    }

    void signIn(const QString &user)
    {
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QVERIFY2(login, qPrintable(topName()));
        WAIT_VERIFY(!login->viewUserForm->isHidden() && !login->viewLoginBox->isHidden());
        login->textfieldUsername->clear();
        login->textfieldPassword->clear();
        type(login->textfieldUsername, user);
        type(login->textfieldPassword, user);
        WAIT_VERIFY(login->btnLogin->isEnabled());
        QTest::mouseClick(login->btnLogin, Qt::LeftButton);
        WAIT_VERIFY(library() && library()->isVisible());
    }

    // The grid shows exactly these products, each with its picture.
    void expectShelf(const QStringList &ids)
    {
        QStringList expected = ids;
        expected.sort();
        const auto sorted = [] {
            QStringList ids = gridIds();
            ids.sort();
            return ids;
        };
        WAIT_COMPARE(sorted(), expected);
        for (const QString &id : ids) {
            WAIT_VERIFY2(!library()->gridModel()->imageAt(rowOf(id)).isNull(), qPrintable(id));
            QVERIFY2(!title(id).isEmpty(), qPrintable(id));
        }
    }

    // The shared tab holds the school's folder.
    void expectSharedFolder()
    {
        QTest::mouseClick(library()->btnSharedResources, Qt::LeftButton);
        WAIT_COMPARE(gridIds(), QStringList{demo::School::folder()});
        QCOMPARE(look(demo::School::folder()).kind, TileKind::Folder);
        QCOMPARE(title(demo::School::folder()), QStringLiteral("Shore Projects"));
        QTest::mouseClick(library()->btnClassResources, Qt::LeftButton);
        WAIT_VERIFY(!gridIds().contains(demo::School::folder()));
    }

    static HeaderView *header() { return library() ? library()->findChild<HeaderView *>() : nullptr; }

    QString notificationBadge() const
    {
        CustomHeaderButton *button = header() ? header()->headerButton(HeaderOption::TagNotification) : nullptr;
        return button && !button->labelHeaderButtonBadge->isHidden() ? button->labelHeaderButtonBadge->text() : QString();
    }

    // The school on the state folder under the home folder and on `port`
    // (0: any), then the program as its main starts it.
    void startSchoolAndProgram(quint16 port)
    {
        m_shots = QCoreApplication::applicationDirPath() + QStringLiteral("/walkthrough-screens");
        m_school = std::make_unique<demo::School>(demo::School::Setup{demo::School::defaultStateFolder(), port});
        QVERIFY(m_school->start());
        QVERIFY(m_school->keepsState());
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school->configurationEndpoint().toUtf8());

        QApplication::setQuitOnLastWindowClosed(false);
        m_window = startMainWindow();
    }

    // The desktop keychain outlives the program: its secrets go to a file
    // of the home folder for the next day's process.
    static QString keychainFile() { return testsupport::isolatedHome() + QStringLiteral("/keychain.json"); }

    void skipAfterAFailure()
    {
        if (m_failed)
            QSKIP("an earlier step failed");
    }

    void signOut()
    {
        QTest::mouseClick(header()->headerProfileBox()->btnUsername, Qt::LeftButton);
        WAIT_VERIFY(shownScreen<MenuOptionsViewController>());
        QListWidget *menu = shownScreen<MenuOptionsViewController>()->tableViewOptions;
        const QList<QListWidgetItem *> signOut = menu->findItems(QStringLiteral("Sign out"), Qt::MatchExactly);
        QCOMPARE(signOut.size(), 1);
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(signOut.first()).center());
        WAIT_COMPARE(topName(), QStringLiteral("LoginViewController"));
    }

    // The book opened in the reader, its page ready; the reader's page.
    QWebEnginePage *openBook(const QString &id)
    {
        clickTile(id);
        WAIT_VERIFY_OR(shownScreen<ReaderViewController>(), nullptr);
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        QWebEnginePage *page = reader->webViewReader->page();
        const auto settled = [&] {
            return QStringList{QStringLiteral("ready"), QStringLiteral("error")}.contains(
                settledReaderState(reader).value("state").toString());
        };
        WAIT_VERIFY_OR(settled(), nullptr);
        if (readerState(page).value("state").toString() != QLatin1String("ready")) {
            QTest::qFail(qPrintable(readerState(page).value("error").toString()), __FILE__, __LINE__);
            return nullptr;
        }
        return page;
    }

    static QVariantMap readerState(QWebEnginePage *page) { return evaluate(page, QStringLiteral("orillaTest.state()")).toMap(); }

    // An online feature opened from the header: the school's web
    // application signs the user in and shows its page in the web view.
    void openOnlineFeature(qint64 tag, const QString &heading)
    {
        CustomHeaderButton *button = header()->headerButton(tag);
        QVERIFY2(button && button->isVisible(), qPrintable(QString::number(tag)));
        QTest::mouseClick(button->btnHeaderButtonAction, Qt::LeftButton);
        WAIT_VERIFY(shownScreen<OnlineFeaturesViewController>());
        QPointer<OnlineFeaturesViewController> screen = shownScreen<OnlineFeaturesViewController>();
        // The heading a user sees: hidden parts of the page left out.
        const auto seenHeading = [&] {
            return screen ? evaluate(screen->webViewContent->page(),
                                     QStringLiteral("Array.from(document.querySelectorAll('h1')).filter(function (h) {"
                                                    " return h.offsetParent !== null; }).map(function (h) { return h.textContent; }).join('|')"))
                                .toString()
                          : QString();
        };
        WAIT_COMPARE(seenHeading(), heading);
        QTest::mouseClick(screen->btnBackLogo, Qt::LeftButton);
        WAIT_VERIFY(!screen || !screen->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(alertMessages(), QStringList());
    }

    void closeBook()
    {
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        QVERIFY(reader);
        evaluate(reader->webViewReader->page(), QStringLiteral("orillaTest.command('close')"));
        WAIT_VERIFY(!reader || !reader->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
    }

    QStringList notesAtSchool(const QString &book) const
    {
        QStringList notes;
        for (const QVariant &item : m_school->annotations().items(demo::School::learner(), book))
            notes << item.toMap().value("note").toString();
        return notes;
    }

    QList<fake::RecordingsService::Recording> recordingsAtSchool(const QString &book) const
    {
        QList<fake::RecordingsService::Recording> found;
        for (const auto &recording : m_school->recordings().recordings()) {
            if (recording.user == demo::School::learner() && recording.product == book && !recording.submission)
                found << recording;
        }
        return found;
    }

    void screenshotAFailedStep()
    {
        if (!QTest::currentTestFailed())
            return;
        m_failed = true;
        QDir().mkpath(m_shots);
        // Every window a user would see: the library's, the reader's, the
        // content window; popups and helper windows too small to show
        // anything are left out.
        QStringList files;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->width() < 100 || window->height() < 100)
                continue;
            // Named after the screen it shows: the main window's is the top of the stack.
            QString shows = QString::fromLatin1(window->metaObject()->className());
            if (window == m_window)
                shows = topName();
            else if (ViewController *content = ScreenWindow::contentViewControllerOf(window))
                shows = QString::fromLatin1(content->metaObject()->className());
            const QString name =
                QStringLiteral("%1-%2-%3.png").arg(QString::fromLatin1(QTest::currentTestFunction()), shows).arg(files.size() + 1);
            if (window->grab().save(m_shots + u'/' + name))
                files << name;
        }
        qWarning().noquote() << "Screenshots of the failed step in" << m_shots << ":" << files.join(QStringLiteral(", "))
                             << "; alerts shown:" << alertMessages();
    }

    void endTheDay()
    {
        delete m_window;
        QVERIFY(IdleRegistry::waitForAll(kStepMs));
    }

    // The program quits as the user quits it.
    void quit()
    {
        QVERIFY(AppDelegate::sharedDelegate()->applicationShouldTerminateAfterLastWindowClosed());
        m_window->close();
        AppDelegate::sharedDelegate()->applicationWillTerminate();
        QVERIFY(IdleRegistry::waitForAll(kStepMs));
        DatabaseConnect::releaseKeptConnections();
        // The database is whole in its file, with no log left beside it.
        QVERIFY(!QFileInfo::exists(store()->dataDownloadPath() + QStringLiteral("/Tavrix.sqlite-wal")));
    }

    static TavrixManager *store() { return TavrixManager::singletonInstance(); }
};

class WalkthroughTest : public WalkthroughSteps
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startSchoolAndProgram(0);
        QDir(m_shots).removeRecursively();
    }

    void init() { skipAfterAFailure(); }
    void cleanup() { screenshotAFailedStep(); }
    void cleanupTestCase() { endTheDay(); }

    // ---- the steps ----

    void splashThenTheSchoolsName()
    {
        QCOMPARE(topName(), QStringLiteral("SplashViewController"));
        WAIT_COMPARE(topName(), QStringLiteral("LoginViewController"));
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        // No school is built in: the window asks for it first.
        WAIT_VERIFY(!login->viewCompanyTenant->isHidden());
        QVERIFY(login->viewLoginBox->isHidden());
        type(login->textfieldCompanyName, demo::School::schoolName());
        QTest::keyClick(login->textfieldCompanyName, Qt::Key_Return);
        WAIT_VERIFY(login->viewCompanyTenant->isHidden() && !login->viewLoginBox->isHidden());
        QCOMPARE(m_alerts.count(), 0);
    }

    void learnerSeesTheirShelf()
    {
        signIn(demo::School::learner());
        expectShelf(m_learner.all());
        QCOMPARE(title(m_learner.book), QStringLiteral("The Tide Pool"));
        expectSharedFolder();
        WAIT_COMPARE(notificationBadge(), QStringLiteral("2"));
        QCOMPARE(alertMessages(), QStringList());
    }

    void homeworkAndAssessmentsOpenTheSchoolsWebApplication()
    {
        openOnlineFeature(HeaderOption::TagAssignment, QStringLiteral("Homework"));
        openOnlineFeature(HeaderOption::TagAssessment, QStringLiteral("Assessments"));
    }

    void bookDownloadsWithProgress()
    {
        const QString book = m_learner.book;
        // The package arrives slowly enough for the ring to be seen moving.
        m_school->server().setDelivery(QStringLiteral("^/content/%1\\.zip$").arg(book), fake::Delivery::trickle(1024, 40));
        QList<TileLook> looks;
        {
            // Disconnected at the block's end, also when download() fails early.
            QObject watchScope;
            connect(library()->gridModel(), &QAbstractItemModel::dataChanged, &watchScope, [&looks, book] {
                if (library() && rowOf(book) >= 0)
                    looks << look(book);
            });
            download(book);
        }
        m_school->server().clearDeliveries();

        bool ringMoved = false, unpacking = false;
        for (const TileLook &seen : std::as_const(looks)) {
            ringMoved |= !seen.ringHidden && seen.ringValue > 0 && seen.ringValue < 1;
            unpacking |= seen.state == TileStateKind::Unpacking;
        }
        QVERIFY2(ringMoved, "the progress ring never showed part of the download");
        QVERIFY2(unpacking, "the tile never said it was unpacking");
        QVERIFY(look(book).ringHidden);
        QVERIFY(QFileInfo::exists(BookshelfDownloads::productFolderPath(book) + QStringLiteral("/book.json")));
    }

    void bookOpensAndTakesAHighlightANoteAndARecording()
    {
        QWebEnginePage *page = openBook(m_learner.book);
        QVERIFY(page);
        const auto state = [page] { return readerState(page); };
        QCOMPARE(state().value("title").toString(), QStringLiteral("The Tide Pool"));
        QVERIFY(state().value("bridge").toBool());

        // A highlight: a selection in the first paragraph, then the bar's button.
        QVERIFY(!evaluate(page, QStringLiteral("orillaTest.select(1, 0, 24)")).toString().isEmpty());
        QVERIFY(evaluate(page, QStringLiteral("orillaTest.command('highlight')")).toBool());
        // A note on the second paragraph, typed into the page's editor.
        QVERIFY(!evaluate(page, QStringLiteral("orillaTest.select(2, 0, 30)")).toString().isEmpty());
        QVERIFY(evaluate(page, QStringLiteral("orillaTest.command('note')")).toBool());
        evaluate(page, QStringLiteral("document.getElementById('note-text').value = 'Ask about limpets';"
                                      "document.getElementById('note-editor').requestSubmit(); true"));
        WAIT_COMPARE(state().value("annotations").toInt(), 2);
        QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('.note-marker').length")).toInt(), 1);

        // A recording of the page: the toolbar's button starts and stops it.
        QVERIFY(evaluate(page, QStringLiteral("orillaTest.command('record')")).toBool());
        WAIT_VERIFY(state().value("recording").toBool());
        QVERIFY(evaluate(page, QStringLiteral("orillaTest.command('record')")).toBool());
        WAIT_VERIFY(!state().value("recording").toBool() && state().value("recordings").toInt() == 1);
    }

    void closingTheBookSendsTheNotesAndTheRecordingToTheSchool()
    {
        closeBook();
        WAIT_COMPARE(int(recordingsAtSchool(m_learner.book).size()), 1);
        WAIT_COMPARE(int(notesAtSchool(m_learner.book).size()), 2);
        QVERIFY2(notesAtSchool(m_learner.book).contains(QStringLiteral("Ask about limpets")), qPrintable(notesAtSchool(m_learner.book).join(u'|')));
    }

    // The school's "new book" notification opens that book, not a web page.
    void theBookNotificationOpensTheBook()
    {
        WAIT_COMPARE(int(NotificationDataManager::notificationList().size()), 2);
        int row = -1;
        const NotificationList records = NotificationDataManager::notificationList();
        for (int i = 0; i < records.size(); ++i) {
            if (records.at(i).strEntityID == m_learner.book)
                row = i;
        }
        QVERIFY(row >= 0);
        // The last launch's guard against a second launch ends 2 s after it.
        WAIT_VERIFY(!BookshelfManager::singletonInstance()->isProductLaunchInProgress());
        QTest::mouseClick(header()->headerButton(HeaderOption::TagNotification)->btnHeaderButtonAction, Qt::LeftButton);
        WAIT_VERIFY(shownScreen<NotificationViewController>());
        shownScreen<NotificationViewController>()->otlTableView->selectRow(row);
        WAIT_VERIFY(shownScreen<ReaderViewController>());
        QVERIFY(!shownScreen<OnlineFeaturesViewController>());
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        WAIT_COMPARE(settledReaderState(reader).value("title").toString(), QStringLiteral("The Tide Pool"));
        evaluate(reader->webViewReader->page(), QStringLiteral("orillaTest.command('close')"));
        WAIT_VERIFY(!reader || !reader->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(alertMessages(), QStringList());
    }

    void searchAndAFilterNarrowTheGrid()
    {
        const int everything = int(gridIds().size());
        type(library()->searchFieldLibraryProducts, QStringLiteral("tide"));
        WAIT_VERIFY(gridIds().contains(m_learner.book) && gridIds().size() < everything);
        for (const QString &id : gridIds())
            QVERIFY2(title(id).contains(QStringLiteral("tide"), Qt::CaseInsensitive), qPrintable(title(id)));
        library()->searchFieldLibraryProducts->selectAll();
        QTest::keyClick(library()->searchFieldLibraryProducts, Qt::Key_Backspace);
        WAIT_COMPARE(int(gridIds().size()), everything);

        // The subject filter: music only.
        QTest::mouseClick(library()->btnFilterProducts, Qt::LeftButton);
        WAIT_VERIFY(library()->filterViewController);
        DynamicFilterCell *subjects = nullptr;
        WAIT_VERIFY([&] {
            for (DynamicFilterCell *cell : library()->filterViewController->findChildren<DynamicFilterCell *>()) {
                if (cell->infoDict().value("id").toString() == demo::School::subjectCategory())
                    subjects = cell;
            }
            return subjects != nullptr;
        }());
        // The panel opens with its first category, the subject, unfolded.
        QAbstractButton *music = nullptr;
        WAIT_VERIFY([&] {
            for (DynamicFilterOptionRow *row : subjects->findChildren<DynamicFilterOptionRow *>()) {
                if (row->label()->text() == QLatin1String("Music") && !row->visibleRegion().isEmpty())
                    music = row->button();
            }
            return music != nullptr;
        }());
        QTest::mouseClick(music, Qt::LeftButton);
        WAIT_VERIFY(gridIds().contains(m_learner.song) && !gridIds().contains(m_learner.book));
        for (const QString &id : m_learner.all()) {
            if (demo::School::subjectOf(id) != QLatin1String("Music"))
                QVERIFY2(!gridIds().contains(id), qPrintable(id));
        }
        QTest::mouseClick(music, Qt::LeftButton);
        WAIT_VERIFY(gridIds().contains(m_learner.book));
        QTest::mouseClick(library()->btnFilterProducts, Qt::LeftButton);
        WAIT_VERIFY(!library()->filterViewController);
        QCOMPARE(alertMessages(), QStringList());
    }

    void thePdfOpensInTheDocumentViewer()
    {
        download(m_learner.document);
        m_workspace.clear();
        clickTile(m_learner.document);
        WAIT_COMPARE(int(m_workspace.calls().size()), 1);
        const FakeWorkspace::Call call = m_workspace.calls().first();
        QCOMPARE(call.kind, FakeWorkspace::Call::File);
        QVERIFY2(call.path.endsWith(m_learner.document + QStringLiteral(".pdf")), qPrintable(call.path));
        QFile file(call.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");
    }

    void theFilmPlaysInTheContentWindow()
    {
        download(m_learner.film);
        clickTile(m_learner.film);
        WAIT_VERIFY(shownScreen<MiscProductLaunchViewController>());
        QPointer<MiscProductLaunchViewController> window = shownScreen<MiscProductLaunchViewController>();
        QCOMPARE(window->labelLibraryHeaderTitle->text(), QStringLiteral("How a Crab Walks"));
        QMediaPlayer *player = window->mediaPlayerView->player();
        QVERIFY(player);
        WAIT_VERIFY(player->playbackState() == QMediaPlayer::PlayingState && player->position() > 0);
        QVERIFY(player->hasVideo());
        QCOMPARE(player->error(), QMediaPlayer::NoError);
        QTest::mouseClick(window->btnBackLogoTavrix, Qt::LeftButton);
        WAIT_VERIFY(!window || !window->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
    }

    void signingOutLeadsBackToTheLogin() { signOut(); }

    void theTeacherSeesNoneOfTheLearnersData()
    {
        signIn(demo::School::teacher());
        expectShelf(m_teacher.all());
        for (const QString &id : m_learner.all())
            QVERIFY2(!gridIds().contains(id), qPrintable(id));
        QCOMPARE(header()->headerProfileBox()->btnUsername->text(), QStringLiteral("Tom Reed"));
        WAIT_COMPARE(notificationBadge(), QStringLiteral("1"));

        // The list holds the teacher's one notification, none of the learner's.
        // The badge comes with the count, before the list itself: wait for it.
        WAIT_COMPARE(int(NotificationDataManager::notificationList().size()), 1);
        QTest::mouseClick(header()->headerButton(HeaderOption::TagNotification)->btnHeaderButtonAction, Qt::LeftButton);
        WAIT_VERIFY(shownScreen<NotificationViewController>());
        const auto messages = [] {
            QStringList texts;
            for (NotificationCell *cell : shownScreen<NotificationViewController>()->findChildren<NotificationCell *>()) {
                if (cell->isVisible())
                    texts << cell->txtNotificationMessage->text();
            }
            return texts;
        };
        WAIT_COMPARE(messages(), QStringList{QStringLiteral("The shore term's plans have a new week.")});
        QTest::keyClick(shownScreen<NotificationViewController>(), Qt::Key_Escape);
        WAIT_VERIFY(!shownScreen<NotificationViewController>());
        QCOMPARE(alertMessages(), QStringList());
    }

    void theTeacherOpensTheAdministration()
    {
        openOnlineFeature(HeaderOption::TagAdmin, QStringLiteral("School administration"));
    }

    void theLearnerComesBackBeforeQuitting()
    {
        signOut();
        signIn(demo::School::learner());
        expectShelf(m_learner.all());
        WAIT_VERIFY(look(m_learner.book).state == TileStateKind::Downloaded);
    }

    void quitting()
    {
        quit();
        // The desktop keychain keeps its secrets for the next day.
        QFile keychain(keychainFile());
        QVERIFY(keychain.open(QIODevice::WriteOnly));
        QVariantMap secrets;
        const auto kept = m_keychain.secrets();
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            secrets.insert(it.key(), it.value());
        keychain.write(QJsonDocument::fromVariant(secrets).toJson());
    }

    // The school restarts on the same port and state folder; the program
    // restarts in a process of its own on the same home folder.
    void theSecondDayContinuesTheFirst()
    {
        const quint16 port = m_school->server().port();
        m_school.reset();
        QProcess day;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIX_TEST_HOME"), testsupport::isolatedHome());
        environment.insert(QStringLiteral("TAVRIX_DEMO_PORT"), QString::number(port));
        day.setProcessEnvironment(environment);
        day.setProcessChannelMode(QProcess::MergedChannels);
        day.start(QCoreApplication::applicationFilePath(), {QStringLiteral("WalkthroughSecondDay")});
        QVERIFY(day.waitForStarted());
        const bool ended = day.waitForFinished(4 * kStepMs);
        const QByteArray output = day.readAll();
        if (!ended)
            day.kill();
        const bool passed = ended && day.exitStatus() == QProcess::NormalExit && day.exitCode() == 0;
        if (!passed) {
            for (const QByteArray &line : output.split('\n'))
                qWarning().noquote() << "second day:" << QString::fromUtf8(line);
        }
        QVERIFY2(passed, "the second day failed (its output is above)");
    }
};

// The second day, run only by the first day in a process of its own (so no
// CTest test of its own): the restored session against the restarted school.
class WalkthroughSecondDay : public WalkthroughSteps
{
    Q_OBJECT

    int tokenRequestsAtStart = 0;

private slots:
    void initTestCase()
    {
        // The desktop keychain as the first day left it.
        QFile keychain(keychainFile());
        QVERIFY(keychain.open(QIODevice::ReadOnly));
        const QVariantMap secrets = QJsonDocument::fromJson(keychain.readAll()).toVariant().toMap();
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
            m_keychain.writePassword(it.key(), it.value().toString());
        startSchoolAndProgram(quint16(qEnvironmentVariableIntValue("TAVRIX_DEMO_PORT")));
        // The restarted school has what the first day sent it.
        QCOMPARE(int(notesAtSchool(m_learner.book).size()), 2);
        QCOMPARE(int(recordingsAtSchool(m_learner.book).size()), 1);
    }

    void init() { skipAfterAFailure(); }
    void cleanup() { screenshotAFailedStep(); }
    void cleanupTestCase() { endTheDay(); }

    void theSessionIsRestored()
    {
        WAIT_VERIFY(library() && library()->isVisible());
        expectShelf(m_learner.all());
        for (const QString &id : {m_learner.book, m_learner.document, m_learner.film})
            WAIT_VERIFY2(look(id).state == TileStateKind::Downloaded, qPrintable(id));
        QCOMPARE(header()->headerProfileBox()->btnUsername->text(), QStringLiteral("Lena Marsh"));
        // No new sign-in: the first day's token still holds.
        QCOMPARE(m_school->tenant().tokenRequests().size(), 0);
        QCOMPARE(alertMessages(), QStringList());
    }

    void aDownloadWorks() { download(m_learner.song); }

    void syncKeepsTheUserSignedIn()
    {
        const int assigned = m_school->server().requestCount(QStringLiteral("/services/secure/catalog/getAssignedProducts.json"));
        CustomHeaderButton *sync = header()->headerButton(HeaderOption::TagSync);
        QVERIFY(sync);
        QTest::mouseClick(sync->btnHeaderButtonAction, Qt::LeftButton);
        WAIT_VERIFY(m_school->server().requestCount(QStringLiteral("/services/secure/catalog/getAssignedProducts.json")) > assigned);
        QVERIFY(IdleRegistry::waitForAll(kStepMs));
        expectShelf(m_learner.all());
        // Still signed in: the library, not the login window.
        QCOMPARE(topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(header()->headerProfileBox()->btnUsername->text(), QStringLiteral("Lena Marsh"));
        QCOMPARE(alertMessages(), QStringList());
        QCOMPARE(look(m_learner.song).state, TileStateKind::Downloaded);
    }

    void theBookKeepsTheNoteAndTheRecording()
    {
        QWebEnginePage *page = openBook(m_learner.book);
        QVERIFY(page);
        WAIT_COMPARE(readerState(page).value("annotations").toInt(), 2);
        QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('.note-marker').length")).toInt(), 1);
        WAIT_COMPARE(readerState(page).value("recordings").toInt(), 1);
        closeBook();
        QVERIFY(IdleRegistry::waitForAll(kStepMs));
        // The recordings sync on the way kept the page's recording.
        QCOMPARE(int(recordingsAtSchool(m_learner.book).size()), 1);
        QCOMPARE(int(notesAtSchool(m_learner.book).size()), 2);
        QCOMPARE(alertMessages(), QStringList());
    }

    // The school counts the learner's highlight and note of the first day.
    void theDetailShowsTheReadingAnalytics()
    {
        // The book's opening reaches the school with the statements the Sync
        // sends after the reader data; the detail asks once, when it opens.
        WAIT_VERIFY(m_school->hasOpened(demo::School::learner(), m_learner.book));
        clickTile(m_learner.book, TilePart::InfoButton);
        WAIT_VERIFY(shownScreen<ProductDetailViewController>());
        QPointer<ProductDetailViewController> detail = shownScreen<ProductDetailViewController>();
        const auto stats = [&] {
            QStringList texts;
            for (CustomProductAnalyticsCell *cell : detail->analyticsCells())
                texts << cell->labelAnnotationStats->text();
            return texts;
        };
        WAIT_COMPARE(stats(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1")}));
        WAIT_VERIFY(detail->labelProductProgress->isVisible());
        QVERIFY2(detail->labelProductProgress->text().contains(QLatin1String("40")), qPrintable(detail->labelProductProgress->text()));
        QTest::mouseClick(detail->btnBackLogoTavrix, Qt::LeftButton);
        WAIT_VERIFY(!detail || !detail->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
    }

    void theSongPlaysInTheContentWindow()
    {
        clickTile(m_learner.song);
        WAIT_VERIFY(shownScreen<MiscProductLaunchViewController>());
        QPointer<MiscProductLaunchViewController> window = shownScreen<MiscProductLaunchViewController>();
        QCOMPARE(window->labelLibraryHeaderTitle->text(), QStringLiteral("Songs of the Sea"));
        QMediaPlayer *player = window->mediaPlayerView->player();
        QVERIFY(player);
        WAIT_VERIFY(player->playbackState() == QMediaPlayer::PlayingState && player->position() > 0);
        QCOMPARE(player->error(), QMediaPlayer::NoError);
        QTest::mouseClick(window->btnBackLogoTavrix, Qt::LeftButton);
        WAIT_VERIFY(!window || !window->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
    }

    void theLinkOpensInTheBrowser()
    {
        m_workspace.clear();
        clickTile(m_learner.link);
        WAIT_COMPARE(int(m_workspace.calls().size()), 1);
        const FakeWorkspace::Call call = m_workspace.calls().first();
        QCOMPARE(call.kind, FakeWorkspace::Call::URL);
        QCOMPARE(call.url.adjusted(QUrl::RemoveQuery).toString(), m_school->server().baseUrl() + QStringLiteral("/demo/pages/weather.html"));
    }

    void theGameOpensInTheContentWindow()
    {
        download(m_learner.game);
        clickTile(m_learner.game);
        WAIT_VERIFY(shownScreen<MiscProductLaunchViewController>());
        QPointer<MiscProductLaunchViewController> window = shownScreen<MiscProductLaunchViewController>();
        QCOMPARE(window->labelLibraryHeaderTitle->text(), QStringLiteral("Ocean Currents Game"));
        QTest::mouseClick(window->btnBackLogoTavrix, Qt::LeftButton);
        WAIT_VERIFY(!window || !window->isVisible());
        WAIT_COMPARE(topName(), QStringLiteral("LibraryViewController"));
    }

    void theExternalToolOpensInTheBrowser()
    {
        m_workspace.clear();
        clickTile(m_learner.tool);
        WAIT_COMPARE(int(m_workspace.calls().size()), 1);
        const FakeWorkspace::Call call = m_workspace.calls().first();
        QCOMPARE(call.kind, FakeWorkspace::Call::URL);
        QVERIFY2(call.url.toString().startsWith(m_school->server().baseUrl()), qPrintable(call.url.toString()));
        QCOMPARE(alertMessages(), QStringList());
    }

    void quitting() { quit(); }
};

static const bool secondDayRegistered = ::testsupport::registerTest("WalkthroughSecondDay", [] { return new WalkthroughSecondDay; });

TAVRIX_TEST(WalkthroughTest)
#include "WalkthroughTest.moc"
