// The sign-in chain and the transfers after it against a hostile or broken
// server: each step's answer trickles in, is far too large, or never comes.
// Every step ends within its deadline (scaled down here) with the failure of
// a time-out or of an answer that could not be read, memory stays bounded,
// and nothing partial is taken for whole.
#include "SignInFixture.h"
#include "ProcessMemory.h"
#include "TestMain.h"

#include "downloads/ProductDownloadServices.h"
#include "themes/ReaderThemeManager.h"
#include "themes/ReaderThemesDownloadServices.h"
#include "net/TransferGuard.h"

#include <QElapsedTimer>
#include <QFileInfo>

using namespace signintest;

namespace {

// Scaled down: 2 s without data (healthy steps on a loaded machine stay
// within it), so 8 s for a whole request; the file
// transfers' throughput rule over 1 s.
constexpr int kTimeoutMs = 2000;
constexpr int kSpeedTimeMs = 1000;
// What a step may take beyond its deadline on a loaded machine: far below
// what an answer trickled whole or a default time-out would take.
constexpr qint64 kEndsWithinMs = URLSession::DeadlineFactor * kTimeoutMs + 15000;

enum class Step { Configuration, ModuleConfiguration, Token, AssignedProducts, Catalogue, Thumbnails, Package, Theme, Player };
enum class Kind { Trickle, Oversized, Silent };

const fake::PlayerService::Module kModule{QStringLiteral("zentho-core"), QStringLiteral("core"), QStringLiteral("1.0"),
                                          fake::PlayerService::modulePackage(QStringLiteral("1.0")), QString()};

QString pathOf(Step step)
{
    switch (step) {
    case Step::Configuration:
        return QStringLiteral("/services/configuration/getDeviceConfigInfo.json");
    case Step::ModuleConfiguration:
        return QStringLiteral("/services/configuration/getDeviceConfigAppInfo.json");
    case Step::Token:
        return QStringLiteral("/services/authenticate/getToken.json");
    case Step::AssignedProducts:
        return AssignedProductsService::servicePath();
    case Step::Catalogue:
        return QStringLiteral("/services/catalog/productdetaillist.json");
    case Step::Thumbnails:
        return QStringLiteral("^/thumbnails/101_.+"); // one product's pictures
    case Step::Package:
        return QStringLiteral("/content/101.zip");
    case Step::Theme:
        return QString::fromLatin1(fake::ReaderThemes::Path);
    case Step::Player:
        return fake::PlayerService::packagePath(kModule);
    }
    return QString();
}

fake::Delivery deliveryOf(Kind kind)
{
    switch (kind) {
    case Kind::Trickle:
        return fake::Delivery::trickle(1, 200);
    case Kind::Oversized:
        // Far past the limit, its length unknown: the bytes tell.
        return fake::Delivery::oversized(8 * URLSession::DefaultServiceAnswerLimit, false);
    case Kind::Silent:
        return fake::Delivery::silent();
    }
    return {};
}

// The failure dispatcher's line of a failed sign-in step.
QString failedStep(int step, qint64 code, bool validUser)
{
    return QStringLiteral("step %1, code %2, success false, valid user %3, mode 1").arg(step).arg(code).arg(validUser ? "true" : "false");
}

QString playerModuleFile()
{
    return store()->zenthoDownloadPath() + QStringLiteral("/core/version.json");
}

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Kind)

class HostileServerTest : public QObject
{
    Q_OBJECT

    SignInFixture f;

    fake::TenantServer &serverOf(Step step) { return step == Step::Player ? f.playerServer : f.server; }

    // Ann with two products, their package and theme, and a player module
    // to install; nothing of them on this machine yet.
    void prepare()
    {
        f.resetClient();
        f.freshTenant();
        f.showLoginScreen();
        for (const QString &id : {QStringLiteral("101"), QStringLiteral("102")}) {
            f.tenant->addCatalogueProduct(id);
            for (const char *suffix : {"_GRID_THUMBNAIL", "_LIST_THUMBNAIL"})
                QFile::remove(thumbnailFile(id, suffix));
        }
        f.tenant->setAssignedProducts(QStringLiteral("ann"), QStringList{"101", "102"});
        f.tenant->setPackage(QStringLiteral("101.zip"), fake::zipPackage({{"101/OPS/content.opf", "<package/>"}}));
        f.themes->setTheme(QStringLiteral("7"), QStringLiteral("1"));
        f.player->setModules({kModule});
        QDir(store()->zenthoDownloadPath() + QStringLiteral("/core")).removeRecursively();
        QDir(ReaderThemeManager::readerThemeFolderPath(QStringLiteral("7"))).removeRecursively();
        QFile::remove(store()->dataDownloadPath() + QStringLiteral("/Incomplete/Caches101"));
    }

    void signIn()
    {
        UserLogin::loginWithUsername(QStringLiteral("ann"), kAnnPassword, 1);
        f.settle();
    }

private slots:
    void initTestCase()
    {
        f.startAll();
        ServiceRequest::setRequestTimeoutMs(kTimeoutMs);
        TransferLimits::setFileTransferSpeedTimeMs(kSpeedTimeMs);
        // One healthy sign-in first, so that a row's rise in resident size
        // is what its hostile answer adds, not the process's first sign-in.
        prepare();
        signIn();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
    }

    void cleanupTestCase()
    {
        ServiceRequest::setRequestTimeoutMs(0);
        TransferLimits::setFileTransferSpeedTimeMs(0);
    }

    void cleanup()
    {
        f.server.clearDeliveries();
        f.playerServer.clearDeliveries();
        f.server.releaseStalledAnswers();
        f.playerServer.releaseStalledAnswers();
        drain();
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<Kind>("kind");
        const QList<QPair<const char *, Step>> steps{
            {"configuration", Step::Configuration}, {"module configuration", Step::ModuleConfiguration},
            {"token", Step::Token},                 {"assigned products", Step::AssignedProducts},
            {"catalogue", Step::Catalogue},         {"thumbnails", Step::Thumbnails},
            {"package", Step::Package},             {"theme", Step::Theme},
            {"player", Step::Player}};
        const QList<QPair<const char *, Kind>> kinds{{"trickle", Kind::Trickle}, {"oversized", Kind::Oversized}, {"silent", Kind::Silent}};
        // Each row waits out its deadlines: the steps are shared among the
        // processes that tests/signin/area.cmake runs side by side.
        for (int i = 0; i < steps.size(); ++i) {
            if (!testsupport::inThisPart(i))
                continue;
            for (const auto &[kindName, kind] : kinds)
                QTest::addRow("%s, %s", steps.at(i).first, kindName) << steps.at(i).second << kind;
        }
    }
    void hostileAnswers()
    {
        QFETCH(Step, step);
        QFETCH(Kind, kind);
        prepare();
        const bool transfer = step == Step::Package || step == Step::Theme;
        if (transfer) {
            signIn();
            QCOMPARE(shelf()->bookShelfProductIDList(), (QStringList{"101", "102"}));
        }
        serverOf(step).setDelivery(pathOf(step), deliveryOf(kind));
        f.clearObservations();
        const int alertsBefore = f.alerts.count();
        LogCapture log;
        QVERIFY(processmemory::resetPeak());
        const qint64 residentBefore = processmemory::residentBytes();
        const qint64 filesBefore = processmemory::residentBytes("RssFile:");
        QElapsedTimer clock;
        clock.start();

        if (step == Step::Package) {
            QVariantMap record = shelf()->productRecord(QStringLiteral("101"));
            shelf()->updateProductDownloadCounter(QStringLiteral("101"));
            ProductDownloadServices::sharedInstance()->requestForProductDownloading(record.value("downloadPath").toString(),
                                                                                 QStringLiteral("101"));
            QTRY_VERIFY_WITH_TIMEOUT(ProductDownloadServices::sharedInstance()->productDownloadQueue().operationCount() == 0, int(kEndsWithinMs));
            drain();
        } else if (step == Step::Theme) {
            ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), QStringLiteral("7"));
            QTRY_VERIFY_WITH_TIMEOUT(ReaderThemesDownloadServices::sharedInstance()->totalDownloadReaderThemesCounter() == 0,
                                     int(kEndsWithinMs));
            drain();
        } else {
            signIn();
        }
        const qint64 elapsed = clock.elapsed();
        // Pages of libraries and resources that the web engine maps while
        // it starts up are not the answer's: file-backed pages are left out.
        const qint64 rise = processmemory::residentBytes() - residentBefore - (processmemory::residentBytes("RssFile:") - filesBefore);
        QVERIFY2(elapsed < kEndsWithinMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        if (kind == Kind::Oversized && processmemory::peaksAreMeaningful)
            QVERIFY2(rise < 2 * URLSession::DefaultServiceAnswerLimit, qPrintable(QStringLiteral("peak rose by %1 MB").arg(rise / 1048576.0)));

        // A time-out before the status line is 105; after it, or with an
        // answer that could not be read, 104 (107 for the token, whose own
        // check reads a missing body as no JSON).
        const qint64 code = kind == Kind::Silent ? 105 : 104;
        const QStringList dispatched = SignInFixture::dispatched(log);
        switch (step) {
        case Step::Configuration:
            QCOMPARE(dispatched, QStringList{failedStep(0, code, true)});
            QCOMPARE(f.login->failureCodes, QList<qint64>{code});
            break;
        case Step::ModuleConfiguration:
            QCOMPARE(dispatched, QStringList{failedStep(1, code, true)});
            QCOMPARE(f.login->failureCodes, QList<qint64>{code});
            break;
        case Step::Token:
            QCOMPARE(dispatched, QStringList{failedStep(2, kind == Kind::Silent ? 105 : 107, false)});
            QCOMPARE(f.login->failureCodes, QList<qint64>{kind == Kind::Silent ? 105 : 107});
            break;
        case Step::AssignedProducts:
            QCOMPARE(dispatched, QStringList{failedStep(4, code, false)});
            QCOMPARE(f.login->failureCodes, QList<qint64>{code});
            break;
        case Step::Catalogue:
            // No batch brought products: the catalogue says what its answer was.
            QCOMPARE(dispatched, QStringList{failedStep(5, code, true)});
            QCOMPARE(f.alertMessagesSince(alertsBefore), QStringList{kind == Kind::Silent ? noAnswer() : noInformation(104)});
            break;
        case Step::Thumbnails:
            // One product's pictures failed, the product did not: both are
            // on the shelf and in the database, that one without pictures.
            QVERIFY(dispatched.isEmpty());
            QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
            QCOMPARE(shelf()->bookShelfProductIDList(), (QStringList{"101", "102"}));
            for (const QString &id : {QStringLiteral("101"), QStringLiteral("102")}) {
                QCOMPARE(shelf()->productRecord(id).value("title").toString(), QStringLiteral("Book ") + id);
                QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), QStringLiteral("Book ") + id);
            }
            QVERIFY(!QFile::exists(thumbnailFile("101", "_GRID_THUMBNAIL")));
            QCOMPARE(readFile(thumbnailFile("102", "_LIST_THUMBNAIL")), fake::Tenant::pngImage());
            break;
        case Step::Package: {
            const QVariantMap record = shelf()->productRecord(QStringLiteral("101"));
            QVERIFY(record.value("isProductExtracted").toString() != QLatin1String("true"));
            QVERIFY(!QFileInfo::exists(store()->productDownloadPath() + QStringLiteral("/101/OPS/content.opf")));
            if (kind != Kind::Oversized) {
                // A trickle and silence are both stopped by the throughput
                // rule and say so in words, not with the status the answer
                // began with (or none). What arrived stays for a resume.
                const QString failure = text("ID_PRODUCT_DOWNLOAD_TOO_SLOW").replace(QStringLiteral("%@"), QStringLiteral("Book 101"));
                QCOMPARE(f.alertMessagesSince(alertsBefore), QStringList{failure});
                QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("false"));
            }
            if (kind == Kind::Trickle)
                QVERIFY(QFileInfo(store()->dataDownloadPath() + QStringLiteral("/Incomplete/Caches101")).size() > 0);
            break;
        }
        case Step::Theme:
            QVERIFY(!QFileInfo::exists(ReaderThemeManager::readerThemeFolderPath(QStringLiteral("7"))));
            QVERIFY(!shelf()->arrReaderThemesDownloading().contains(QStringLiteral("7")));
            break;
        case Step::Player:
            // The player update failed; the sign-in went on to the library.
            QVERIFY(dispatched.isEmpty());
            QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
            QVERIFY(f.playerServer.requestCount(fake::PlayerService::packagePath(kModule)) > 0);
            QVERIFY(!QFileInfo::exists(playerModuleFile()));
            break;
        }

        // The same step against a healthy server succeeds afterwards.
        if (step == Step::Player) {
            serverOf(step).clearDeliveries();
            serverOf(step).releaseStalledAnswers();
            store()->logOutUser();
            prepare();
            signIn();
            QVERIFY(QFileInfo::exists(playerModuleFile()));
        }
    }

    // A sign-in whose picture server answers 500 ends with every product on
    // the shelf and in the database, shown without pictures, which the next
    // refresh fetches.
    void brokenPictureServer()
    {
        if (!testsupport::inThisPart(0))
            QSKIP("the first part runs it");
        prepare();
        for (const QString &id : {QStringLiteral("101"), QStringLiteral("102")}) {
            f.tenant->setThumbnail(id + QStringLiteral("_grid.png"), "Internal error", 500);
            f.tenant->setThumbnail(id + QStringLiteral("_list.png"), "Internal error", 500);
        }
        signIn();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
        QCOMPARE(store()->isUserLoggedIn(), true);
        QCOMPARE(shelf()->bookShelfProductIDList(), (QStringList{"101", "102"}));
        QCOMPARE(SignInFixture::library()->populated.last(), (QStringList{"101", "102"}));
        for (const QString &id : {QStringLiteral("101"), QStringLiteral("102")}) {
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), QStringLiteral("Book ") + id);
            QVERIFY(!QFile::exists(thumbnailFile(id, "_GRID_THUMBNAIL")));
        }
    }
};

TAVRIX_TEST_IN_PARTS(HostileServerTest)
#include "HostileServerTest.moc"
