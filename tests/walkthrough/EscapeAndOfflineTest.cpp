// A newcomer against the demo school, with the program's real alert sheets:
// Esc on the archive confirmation keeps the download; with the school
// stopped, Sync, a download and the homework screen say the computer seems
// offline instead of showing an error code or the engine's error page; with
// the school started again, all of it works. The browser and the desktop
// keychain are fakes; everything else is the program's. Each step is a test
// function, run in order; a failed step skips the steps after it.
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "downloads/BookshelfDownloads.h"
#include "header/CustomHeaderButton.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryViewController.h"
#include "library/TileGeometry.h"
#include "library/TileState.h"
#include "signin/LoginViewController.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "webscreens/WebScreenPage.h"
#include "wiring/MainWindowStart.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kWaitMs = 60000; // generous: the suite runs in parallel on a cold machine

LibraryViewController *theLibrary()
{
    return qobject_cast<LibraryViewController *>(topScreen());
}

int tileRow(const QString &id)
{
    return theLibrary() ? int(theLibrary()->arrProductList().indexOf(id)) : -1;
}

TileLook lookOf(const QString &id)
{
    const int row = tileRow(id);
    return row < 0 ? TileLook() : theLibrary()->gridModel()->lookAt(row);
}

void clickTilePart(const QString &id, TilePart part)
{
    QVERIFY(clickTilePart(theLibrary()->libraryCollectionView, id, part, kWaitMs));
}

// The alert sheet on screen, if any.
QMessageBox *shownAlert()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

bool waitFor(const std::function<bool()> &reached)
{
    return QTest::qWaitFor(reached, kWaitMs);
}

} // namespace

class EscapeAndOfflineWalkthrough : public QObject
{
    Q_OBJECT

    std::unique_ptr<demo::School> m_school;
    quint16 m_port = 0;
    fake::Keychain m_keychain;
    FakeReachability m_reachability{true}; // the desktop says online: only the school is gone
    FakeWorkspace m_workspace;
    QPointer<ScreenWindow> m_window;
    QStringList m_alertsSeen;
    bool m_failed = false;
    const demo::School::Ids m_products = demo::School::learnerProducts();

    bool startSchool()
    {
        m_school = std::make_unique<demo::School>(demo::School::Setup{demo::School::defaultStateFolder(), m_port});
        if (!m_school->start())
            return false;
        m_port = m_school->server().port();
        return true;
    }

    // Waits for an alert sheet, keeps its message and closes it with its
    // only button.
    QString dismissAlert()
    {
        if (!waitFor([] { return shownAlert() != nullptr; }))
            return QString();
        QMessageBox *box = shownAlert();
        const QString message = box->informativeText();
        m_alertsSeen << message;
        if (box->buttons().size() == 1)
            box->buttons().first()->click();
        waitFor([] { return shownAlert() == nullptr; });
        return message;
    }

    void download(const QString &id)
    {
        QCOMPARE(lookOf(id).state, TileStateKind::NotDownloaded);
        clickTilePart(id, TilePart::DownloadButton);
        QVERIFY(waitFor([&] { return lookOf(id).state == TileStateKind::Downloaded && lookOf(id).messageHidden; }));
        QVERIFY(QFileInfo(BookshelfDownloads::productFolderPath(id)).isDir());
    }

    void sync()
    {
        CustomHeaderButton *button = theLibrary()->findChild<HeaderView *>()->headerButton(HeaderOption::TagSync);
        QVERIFY(button);
        QTest::mouseClick(button->btnHeaderButtonAction, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSchool());
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school->configurationEndpoint().toUtf8());
        QApplication::setQuitOnLastWindowClosed(false);
        m_window = startMainWindow();
    }

    void init()
    {
        if (m_failed)
            QSKIP("an earlier step failed");
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            m_failed = true;
            qWarning().noquote() << "Alerts seen:" << m_alertsSeen;
        }
    }

    void cleanupTestCase()
    {
        delete m_window;
        QVERIFY(IdleRegistry::waitForAll(kWaitMs));
    }

    void theLearnerSignsIn()
    {
        QVERIFY(waitFor([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; }));
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QVERIFY(waitFor([&] { return !login->viewCompanyTenant->isHidden(); }));
        login->textfieldCompanyName->setFocus();
        QTest::keyClicks(login->textfieldCompanyName, demo::School::schoolName());
        QTest::keyClick(login->textfieldCompanyName, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !login->viewLoginBox->isHidden() && !login->viewUserForm->isHidden(); }));
        login->textfieldUsername->setFocus();
        QTest::keyClicks(login->textfieldUsername, demo::School::learner());
        login->textfieldPassword->setFocus();
        QTest::keyClicks(login->textfieldPassword, demo::School::learner());
        QTest::mouseClick(login->btnLogin, Qt::LeftButton);
        QVERIFY(waitFor([] { return theLibrary() && theLibrary()->isVisible() && tileRow(demo::School::learnerProducts().document) >= 0; }));
        QVERIFY(!shownAlert());
    }

    // Esc on the archive confirmation keeps the download; OK on another
    // product's archives that one, so the archive had every chance to run.
    void escOnTheArchiveConfirmationDeletesNothing()
    {
        download(m_products.document);
        download(m_products.game);

        clickTilePart(m_products.document, TilePart::DownloadButton);
        QVERIFY(waitFor([] { return shownAlert() != nullptr; }));
        QMessageBox *box = shownAlert();
        QCOMPARE(box->text(), text("ID_ARCHIVE"));
        QCOMPARE(box->informativeText(), text("ID_ARCHIVE_CONTENT"));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(waitFor([] { return shownAlert() == nullptr; }));

        clickTilePart(m_products.game, TilePart::DownloadButton);
        QVERIFY(waitFor([] { return shownAlert() != nullptr; }));
        QAbstractButton *ok = buttonTitled(shownAlert(), text("ID_ALERT_BUTTON_TITLE_OK"));
        QVERIFY(ok);
        ok->click();
        const QString game = m_products.game;
        QVERIFY(waitFor([&] { return lookOf(game).state == TileStateKind::NotDownloaded; }));
        QVERIFY(waitFor([&] { return !QFileInfo::exists(BookshelfDownloads::productFolderPath(game)); }));

        QCOMPARE(lookOf(m_products.document).state, TileStateKind::Downloaded);
        QVERIFY(QFileInfo(BookshelfDownloads::productFolderPath(m_products.document)).isDir());
    }

    // The school stops while the network is up: what the learner does says
    // that the school's server does not answer (the homework page too),
    // never "no internet connection", with no error code.
    void withTheSchoolStoppedNothingShowsAnErrorCode()
    {
        m_school.reset();
        const QString silent = text("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");

        sync();
        QCOMPARE(dismissAlert(), silent);
        QVERIFY(waitFor([] { return theLibrary() && theLibrary()->isVisible(); }));

        clickTilePart(m_products.song, TilePart::DownloadButton);
        QCOMPARE(dismissAlert(), silent);
        QVERIFY(waitFor([&] { return lookOf(m_products.song).state == TileStateKind::NotDownloaded; }));
        QVERIFY(!shownAlert());

        CustomHeaderButton *homework = theLibrary()->findChild<HeaderView *>()->headerButton(HeaderOption::TagAssignment);
        QVERIFY(homework && homework->isVisible());
        QTest::mouseClick(homework->btnHeaderButtonAction, Qt::LeftButton);
        OnlineFeaturesViewController *screen = nullptr;
        QVERIFY(waitFor([&] { return (screen = qobject_cast<OnlineFeaturesViewController *>(topScreen())) != nullptr; }));
        QPointer<OnlineFeaturesViewController> guarded = screen;
        QVERIFY(waitFor([&] { return guarded && guarded->webViewContent->screenPage()->showsUnreachablePage(); }));
        // The homework page says that the school's server does not answer.
        const QString seen = webtest::evaluate(guarded->webViewContent->page(), QStringLiteral("document.body.innerText")).toString();
        QVERIFY2(seen.contains(text("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG")), qPrintable(seen));
        QVERIFY(!shownAlert());
        QTest::mouseClick(guarded->btnBackLogo, Qt::LeftButton);
        QVERIFY(waitFor([] { return theLibrary() && theLibrary()->isVisible(); }));

        for (const QString &message : std::as_const(m_alertsSeen))
            QVERIFY2(!message.contains(QLatin1String("COD")), qPrintable(message));
    }

    // The school is back on the same port: Sync and the download work.
    void withTheSchoolStartedAgainEverythingWorks()
    {
        QVERIFY(startSchool());
        const int assigned = m_school->server().requestCount(QStringLiteral("/services/secure/catalog/getAssignedProducts.json"));
        sync();
        QVERIFY(waitFor([&] {
            return m_school->server().requestCount(QStringLiteral("/services/secure/catalog/getAssignedProducts.json")) > assigned;
        }));
        QVERIFY(IdleRegistry::waitForAll(kWaitMs));
        QVERIFY(waitFor([] { return theLibrary() && theLibrary()->isVisible(); }));
        download(m_products.song);
        QVERIFY(!shownAlert());
        QCOMPARE(lookOf(m_products.document).state, TileStateKind::Downloaded);
    }
};

TAVRIX_TEST(EscapeAndOfflineWalkthrough)
#include "EscapeAndOfflineTest.moc"
