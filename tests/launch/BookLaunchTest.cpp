// A ready book opens in the fake reader scene with its launch URL; a book
// that is not ready, lacks its theme, its content or the engine page says
// so, and only a book whose own content is gone is archived.
#include "LaunchFixture.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"

#include <QUrlQuery>

using namespace launchtest;

namespace {

const QString kId = QStringLiteral("101");

QString enginePage()
{
    return store()->dataDownloadPath() + QStringLiteral("/orilla/web/build/index.html");
}

QString themeFile()
{
    return store()->readerThemesDownloadPath() + QStringLiteral("/t1/orilla-0.3.9.css");
}

QString message(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The launch parameters as the page reads them.
QUrlQuery parameters(const QUrl &url)
{
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    return QUrlQuery(fragment.mid(fragment.indexOf(u'?') + 1));
}

QString param(const QUrl &url, const char *name)
{
    return parameters(url).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

const QString kLongAgo = QStringLiteral("2001-01-01 00:00:00 +0000");

// The product's row in the product database, last opened long ago.
void putRowOpenedLongAgo(const QVariantMap &record)
{
    QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, kId, {}));
    sqlite::Database db(DatabaseConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
    sqlite::Statement update(db, QStringLiteral("UPDATE Products SET ModifiedDate = ? WHERE ProductId = ?"));
    QCOMPARE(update.bindText(1, kLongAgo), 0);
    QCOMPARE(update.bindText(2, kId), 0);
    update.step();
    QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(kId).value("ModifiedDate").toString(), kLongAgo);
}

} // namespace

class BookLaunchTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;

    void launch(const QVariantMap &changes = {}, const QString &type = QStringLiteral("ebook"))
    {
        f.putRecord(kId, LaunchFixture::readyRecord(kId, type, changes));
        BookshelfLaunch().launchProduct(kId);
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init()
    {
        f.reset();
        QVERIFY(writeFile(themeFile()));
        QVERIFY(writeFile(enginePage()));
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/101/book.json")));
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/101/index.html")));
        store()->setStrUserName(QStringLiteral("ann"));
    }

    // The reader opens on the engine page with the signed-in user's values;
    // the token travels only inside the URL, never into the log.
    void opensTheReader()
    {
        LogCapture log;
        launch({{"EntityObjectID", "obj-1"}});
        QCOMPARE(seen().readerURLs.size(), 1);
        QCOMPARE(seen().readersPresented, 1);
        const QUrl url = seen().readerURLs.first();
        QCOMPARE(url.toLocalFile(), enginePage());
        QVERIFY(url.fragment().startsWith(QLatin1String("/reader?id=101&")));
        QCOMPARE(param(url, "username"), QStringLiteral("ann"));
        const QString token = store()->appSetting(settingKey("ID_TOKEN")).toString();
        QVERIFY(token.size() > 8);
        QCOMPARE(param(url, "token"), token);
        QCOMPARE(param(url, "tenant"), WebServices::singletonInstance()->strTenantID());
        QCOMPARE(param(url, "productAbsPath"), store()->dataDownloadPath() + QStringLiteral("/content/en/"));
        QCOMPARE(param(url, "themeUrl"), themeFile());
        QCOMPARE(param(url, "objectId"), QStringLiteral("obj-1"));
        QVERIFY(!log.all().contains(token));
        QVERIFY(!log.all().contains(QString::fromLatin1(QUrl::toPercentEncoding(token))));
        QCOMPARE(f.attempts, QList<QString>{kId});
        QCOMPARE(f.timeSpentStarts, 1);
        QVERIFY(f.alerts->shown().isEmpty());
        QCOMPARE(shelf()->launchedProductType(), QStringLiteral("ebook"));
    }

    void bookPage_data()
    {
        QTest::addColumn<QVariant>("render");
        QTest::addColumn<bool>("engine");
        QTest::newRow("ORILLA") << QVariant("ORILLA") << true;
        QTest::newRow("Nuvel") << QVariant("Nuvel") << true;
        QTest::newRow("epub") << QVariant("epub") << false;
        QTest::newRow("none") << QVariant() << false;
    }
    void bookPage()
    {
        QFETCH(QVariant, render);
        QFETCH(bool, engine);
        launch({{"renderMetadata", render}});
        QCOMPARE(seen().readerURLs.size(), 1);
        QCOMPARE(seen().readerURLs.first().toLocalFile(),
                 engine ? enginePage() : contentFolder() + QStringLiteral("/101/index.html"));
    }

    void ePubKeepsItsType()
    {
        launch({}, QStringLiteral("ePub"));
        QCOMPARE(shelf()->launchedProductType(), QStringLiteral("ePub"));
        QCOMPARE(param(seen().readerURLs.first(), "productType"), QStringLiteral("epub"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QVariant>("render");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("archived");
        QTest::newRow("not unpacked") << "" << QVariant("orilla") << "not ready" << false;
        QTest::newRow("theme") << "theme" << QVariant("orilla") << "ID_THEME_NOT_FOUND_MSG" << false;
        QTest::newRow("engine page") << "engine" << QVariant("orilla") << "ID_READER_NOT_INSTALLED_MSG" << false;
        QTest::newRow("engine book's folder") << "folder" << QVariant("orilla") << "corrupted" << true;
        QTest::newRow("own page") << "page" << QVariant() << "corrupted" << true;
        QTest::newRow("own page, engine missing") << "page+engine" << QVariant() << "corrupted" << true;
    }
    void failures()
    {
        QFETCH(QString, missing);
        QFETCH(QVariant, render);
        QFETCH(QString, alert);
        QFETCH(bool, archived);
        if (missing == "theme")
            QFile::remove(themeFile());
        if (missing.contains("engine"))
            QFile::remove(enginePage());
        if (missing == "folder")
            QDir(contentFolder() + QStringLiteral("/101")).removeRecursively();
        if (missing.startsWith("page"))
            QFile::remove(contentFolder() + QStringLiteral("/101/index.html"));
        QVariantMap changes{{"renderMetadata", render}};
        if (alert == "not ready")
            changes.insert("isProductExtracted", "false");
        launch(changes);

        QString expected = message(alert.toLatin1().constData());
        if (alert == "not ready")
            expected = QStringLiteral("\"Title 101\"") + message("ID_PRODUCT_NOT_DOWNLOAD_MSG");
        else if (alert == "corrupted")
            expected = message("ID_CONTENT_NOT_FOUND_MSG_LEARNER");
        QCOMPARE(f.alertMessages(), QStringList{expected});
        QVERIFY(seen().readerURLs.isEmpty());
        QCOMPARE(LaunchFixture::archived(kId), archived);
        QVERIFY(f.attempts.isEmpty());
    }

    // The book is stamped as opened (and the shelf reloaded) once the launch
    // got past the ready and theme checks, whether its page opens or not.
    void openedStamp_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("stamped");
        QTest::newRow("opens") << "opens" << true;
        QTest::newRow("own page missing") << "page" << true;
        QTest::newRow("no signed-in user") << "user" << true;
        QTest::newRow("not ready") << "ready" << false;
        QTest::newRow("theme missing") << "theme" << false;
    }
    void openedStamp()
    {
        QFETCH(QString, situation);
        QFETCH(bool, stamped);
        QVariantMap changes;
        if (situation == "page") {
            changes.insert("renderMetadata", QVariant());
            QFile::remove(contentFolder() + QStringLiteral("/101/index.html"));
        } else if (situation == "user") {
            store()->setStrUserName(QString());
        } else if (situation == "ready") {
            changes.insert("isProductExtracted", "false");
        } else if (situation == "theme") {
            QFile::remove(themeFile());
        }
        const QVariantMap record = LaunchFixture::readyRecord(kId, QStringLiteral("ebook"), changes);
        f.putRecord(kId, record);
        putRowOpenedLongAgo(record);
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        // The book launch alone, without the routing's own stamp.
        BookshelfLaunch().launchBook(kId);
        drain();

        const QString modified = DatabaseConnect::getProductsDataFromProductTableForProduct(kId).value("ModifiedDate").toString();
        if (stamped) {
            const QDateTime at = QDateTime::fromString(modified.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QVERIFY2(at.isValid(), qPrintable(modified));
            QVERIFY(modified.endsWith(QLatin1String(" +0000")));
            QVERIFY2(QDateTime(at.date(), at.time(), Qt::UTC) >= before, qPrintable(modified));
            QCOMPARE(seen().libraryReloads, 1);
        } else {
            QCOMPARE(modified, kLongAgo);
            QCOMPARE(seen().libraryReloads, 0);
        }
        QCOMPARE(seen().readerURLs.size(), situation == "opens" ? 1 : 0);
    }

    // The page of an internal link is used by the next book launch only.
    void internalLinkPageOnce()
    {
        shelf()->setDicInternalLinkingInfo({{"productID", kId}, {"pageNo", "5"}});
        launch();
        launch();
        QCOMPARE(seen().readerURLs.size(), 2);
        QCOMPARE(param(seen().readerURLs.at(0), "pageNo"), QStringLiteral("5"));
        QVERIFY(!parameters(seen().readerURLs.at(1)).hasQueryItem(QStringLiteral("pageNo")));
    }

    // Without a link the book opens at the page the user last read in it;
    // a link's page wins, and another user's or book's position is not used.
    void opensWhereTheUserLeftTheBook()
    {
        const auto keep = [](const QString &user, const QString &book, const QString &page) {
            store()->readerDatabaseQueue().async([user, book, page] {
                QVERIFY(DatabaseReaderConnect::saveReadingPosition(user, book, page));
            });
        };
        // A user of this test only: the positions outlive it.
        store()->setStrUserName(QStringLiteral("cara"));
        launch();
        QVERIFY(!parameters(seen().readerURLs.last()).hasQueryItem(QStringLiteral("pageNo")));

        keep(QStringLiteral("bob"), kId, QStringLiteral("p4"));
        keep(QStringLiteral("cara"), QStringLiteral("102"), QStringLiteral("p2"));
        launch();
        QVERIFY(!parameters(seen().readerURLs.last()).hasQueryItem(QStringLiteral("pageNo")));

        keep(QStringLiteral("CARA"), kId, QStringLiteral("p3"));
        launch();
        QCOMPARE(param(seen().readerURLs.last(), "pageNo"), QStringLiteral("p3"));

        shelf()->setDicInternalLinkingInfo({{"productID", kId}, {"pageNo", "5"}});
        launch();
        QCOMPARE(param(seen().readerURLs.last(), "pageNo"), QStringLiteral("5"));
        launch();
        QCOMPARE(param(seen().readerURLs.last(), "pageNo"), QStringLiteral("p3"));

        // A link followed into another product (a document opens, no book)
        // leaves its page unused: this book still opens where it was left,
        // and the link's page does not wait for a later launch.
        shelf()->setDicInternalLinkingInfo({{"productID", "102"}, {"pageNo", "1"}});
        launch();
        QCOMPARE(param(seen().readerURLs.last(), "pageNo"), QStringLiteral("p3"));
        QVERIFY(shelf()->dicInternalLinkingInfo().isEmpty());
    }

    // Without a signed-in user nothing opens and the link's page is kept.
    void noSignedInUser()
    {
        store()->setStrUserName(QString());
        shelf()->setDicInternalLinkingInfo({{"pageNo", "5"}});
        launch();
        QVERIFY(seen().readerURLs.isEmpty());
        QVERIFY(f.alerts->shown().isEmpty());
        QCOMPARE(shelf()->dicInternalLinkingInfo().value("pageNo").toString(), QStringLiteral("5"));
    }

    // A storyboard without the reader scene logs and opens nothing.
    void noReaderScene()
    {
        Storyboard bare(QStringLiteral("Main"));
        AppDelegate::sharedDelegate()->setMainStoryboard(&bare);
        launch();
        AppDelegate::sharedDelegate()->setMainStoryboard(f.board.get());
        QVERIFY(seen().readerURLs.isEmpty());
        QVERIFY(f.attempts.isEmpty());
    }
};

TAVRIX_TEST(BookLaunchTest)

#include "BookLaunchTest.moc"
