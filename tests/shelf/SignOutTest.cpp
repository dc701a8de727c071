// Sign-out through the application's wiring: the previous user's downloads
// are cancelled, the shelf is emptied and released, and work still running
// for that user cannot reach the next user's shelf.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"
#include "server/TenantModuleConfigurationServices.h"
#include "shelf/ProductThumbnailDownload.h"
#include "util/Resources.h"
#include "wiring/ApplicationHooks.h"

#include <QRegularExpression>

using namespace shelftest;

// There is no init(): what one test leaves behind carries over to the next, so wiredHooks() marks
// the user as signed in again after the sign-outs before it.
class SignOutTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        ApplicationHooks::install();
    }

    void signOutLeavesNoPreviousUserState()
    {
        QStringList cancels;
        // These recorders do not touch the shelf's download lists, so when the lists are found
        // empty below, the sign-out itself has emptied them. They write to a local and are taken
        // out again at the end.
        BookshelfManager::setDownloadControl(
            {[&](BookshelfManager &, const QString &id, const QString &type) { cancels << id + u':' + type; },
             [&](BookshelfManager &, const QString &id) { cancels << QStringLiteral("theme ") + id; }});

        // Holding the pointer keeps the old shelf alive after sign-out lets go of it, so its
        // emptied state and the late download can still be examined.
        const std::shared_ptr<BookshelfManager> previous = shelf();
        previous->setBookShelfProductsData({{"1", QVariantMap{{"title", "One"}}}});
        previous->setBookShelfProductIDList({"1"});
        previous->setDicPreprocessingMessage({{"1", QVariantMap{{"message", "Preparing"}}}});
        previous->setArrBooksDownloading({"1", "2"});
        previous->updateProductDownloadCounter("1");
        previous->updateProductDownloadCounter("2");
        previous->setArrReaderThemesDownloading({"t1"});
        store()->setAppSetting("HideTitleAndAuthorInfo", "1");

        // A thumbnail download of the previous user still under way.
        f.tenant->setFault(fake::Tenant::Service::Thumbnails, fake::Tenant::Fault::silent(300));
        const QVariantMap late = f.tenant->addCatalogueProduct("55");
        bool lateDone = false;
        ProductThumbnailDownload::create()->callForProductIconsDownload({{"productdetail", QVariantList{late}}},
                                                                       [&](bool) { lateDone = true; });
        QVERIFY(!lateDone);

        store()->logOutUser();
        // Checked before any drain: the cancels and the emptying must be done when logOutUser()
        // returns. Products come first, in list order and as id:type, then themes.
        QCOMPARE(cancels, (QStringList{"1:MANUAL", "2:MANUAL", "theme t1"}));
        QVERIFY(previous->arrBooksDownloading().isEmpty());
        QVERIFY(previous->arrReaderThemesDownloading().isEmpty());
        QVERIFY(previous->dicProductDownloadCounter().isEmpty());
        QVERIFY(previous->bookShelfProductsData().isEmpty());
        QVERIFY(previous->dicPreprocessingMessage().isEmpty());

        drain();
        QVERIFY(lateDone);
        // Asked for after the drain, when the late download has ended: a record of product 55 in
        // this shelf would mean it had reached the next user.
        const std::shared_ptr<BookshelfManager> next = shelf();
        QVERIFY(next != previous);
        QVERIFY(next->bookShelfProductsData().isEmpty());
        QVERIFY(next->bookShelfProductIDList().isEmpty());
        QVERIFY(next->dicPreprocessingMessage().isEmpty());
        QVERIFY(next->dicDataOnDisplay().isEmpty());
        QVERIFY(next->arrBooksDownloading().isEmpty());
        // A fresh shelf has no tenant defaults applied yet: the resource type is 0 and the sort is
        // a null string, which differs from one set to empty.
        QCOMPARE(next->selectedResourceType(), quint64(0));
        QVERIFY(next->bookShelfDataDefaultSortType().isNull());
        // The late download went to the shelf it was started for.
        QVERIFY(previous->bookShelfProductsData().contains("55"));
        QVERIFY(WebServices::singletonInstance()->arrUserProductIDs().isEmpty());
        QCOMPARE(store()->appSetting("HideTitleAndAuthorInfo").toString(), QStringLiteral("0"));
        QVERIFY(!store()->isUserLoggedIn());
        BookshelfManager::setDownloadControl({});
    }

    // Sign-out leaves the downloaded products on disk, and the help page
    // says what it does: a sentence that promised their removal was untrue.
    void downloadedProductsStayAsTheHelpPageSays()
    {
        const QString folder = store()->productDownloadPath() + QStringLiteral("/77");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/book.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        store()->logOutUser();
        drain();
        QVERIFY(QFile::exists(folder + QStringLiteral("/book.json")));

        QFile page(Resources::path(QStringLiteral("support-page.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString help = QString::fromUtf8(page.readAll());
        // Captures the text of the list item that begins with "Signing out", up to the next tag.
        // An item with markup inside its sentence would not match, and the test would fail at
        // hasMatch().
        static const QRegularExpression sentence(QStringLiteral("<li>(Signing out[^<]*)</li>"));
        const QRegularExpressionMatch found = sentence.match(help);
        QVERIFY(found.hasMatch());
        QVERIFY2(!found.captured(1).contains(QStringLiteral("removes downloaded")), qPrintable(found.captured(1)));
        QVERIFY2(found.captured(1).contains(QStringLiteral("Downloaded products stay")), qPrintable(found.captured(1)));
    }

    void wiredHooks()
    {
        // The module configuration's resource type and the download error's
        // product title come from the shelf.
        store()->setDicBookshelfConfigParamInfo({{"TeacherResourcesVisibility", QVariantMap{{"visibilty", true}}}});
        shelf()->setBookShelfProductsData({{"77", QVariantMap{{"title", "Ocean Life"}}}});
        f.tenant->setFeature("TeacherResourcesVisibility", true);
        TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(f.tenant->appId(), [](bool, ServiceResponseCode) {});
        // No drain comes between, so the hook has to set the type before the call returns.
        QCOMPARE(shelf()->selectedResourceType(), quint64(1));
        fake::AlertPresenter alerts;
        // Just the product id is passed; the title in the alert has to be looked up in the shelf's
        // records.
        WebServices::singletonInstance()->displayMessageForErrorCode(204, QStringLiteral("77"), nullptr);
        drain();
        QVERIFY(alerts.count() == 1 && alerts.last().message.contains("Ocean Life"));

        // Removing a loader runs the resync's finish check.
        FakeLibrary library;
        library.animating = true;
        setStack({&library});
        // The finish check leaves the animation running while nobody is signed in or a sync is in
        // progress, so both are set before the loader is removed. No loader was started on this
        // view; the call alone is enough.
        store()->setIsUserLoggedIn(true);
        store()->setIsSynchingInProgress(false);
        QWidget view;
        Utility::stopDZLoaderInView(&view);
        drain();
        QVERIFY(!library.animating);
    }
};

TAVRIX_TEST(SignOutTest)
#include "SignOutTest.moc"
