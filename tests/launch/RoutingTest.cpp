// The routing of each product type (in every letter case that matters) to
// its launcher, the launch state it leaves, the links to the browser, and
// the small tests of the header and the reader window.
#include "LaunchFixture.h"
#include "LogCapture.h"
#include "RecordingProductLaunch.h"
#include "TestMain.h"

#include "shelf/ProductLaunch.h"
#include "util/Scheduler.h"

#include <QUrlQuery>

using namespace launchtest;

namespace {

const QString kRoutedId = QStringLiteral("1");

QString unsupported()
{
    return CustomLocalizedString(QStringLiteral("ID_FILE_FORMAT_NOT_SUPPORTED_MSG"));
}

// Everything any route of product 1 needs: theme, engine page, and one file
// of each kind in its folder.
void writeProductFiles()
{
    QVERIFY(writeFile(store()->readerThemesDownloadPath() + QStringLiteral("/t1/orilla-0.3.9.css")));
    QVERIFY(writeFile(store()->dataDownloadPath() + QStringLiteral("/orilla/web/build/index.html")));
    // The mixed case of 1.Docx makes the word and Docx rows depend on a file match that ignores
    // letter case.
    for (const char *name : {"book.json", "1.mp4", "1.mp3", "index.htm", "1.pdf", "1.Docx", "1.xlsx"})
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/1/") + QLatin1String(name)));
}

} // namespace

class RoutingTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;

    // Which window the launch reached.
    QString outcome() const
    {
        // Each kind of window reached adds its word, so a launch that opened two gives, say,
        // "content+viewer" and matches no single expectation. Of the alerts only the unsupported
        // message counts; a launch that ended in another alert alone gives an empty text.
        QStringList reached;
        if (!seen().readerURLs.isEmpty())
            reached << "reader";
        if (!seen().segues.isEmpty())
            reached << "content";
        for (const auto &call : f.workspace->calls())
            reached << (call.kind == FakeWorkspace::Call::File ? "viewer" : "browser");
        if (!f.externalLaunches.isEmpty())
            reached << "external";
        if (f.alertMessages().contains(unsupported()))
            reached << "unsupported";
        return reached.join(u'+');
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init()
    {
        f.reset();
        writeProductFiles();
    }

    // How strict the letter case is differs by type. ebook and ePub are accepted but EBOOK and
    // Epub are not, and audio, video, simulation and game are refused once capitalised. course,
    // pdf, ext_resource, link and lti_tool are accepted in upper and lower case alike. An
    // assessment, an empty type and a record without a type end in the unsupported message.
    void routes_data()
    {
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<QString>("reached");
        const struct
        {
            QVariant type;
            const char *reached;
        } rows[] = {
            {"ebook", "reader"},           {"ePub", "reader"},          {"EBOOK", "unsupported"},
            {"Epub", "unsupported"},       {"audio", "content"},        {"Audio", "unsupported"},
            {"video", "content"},          {"VIDEO", "unsupported"},    {"simulation", "content"},
            {"Simulation", "unsupported"}, {"course", "content"},       {"COURSE", "content"},
            {"game", "content"},           {"Game", "unsupported"},     {"pdf", "viewer"},
            {"PDF", "viewer"},             {"word", "viewer"},          {"Docx", "viewer"},
            {"XLSX", "viewer"},            {"EXT_RESOURCE", "external"}, {"ext_resource", "external"},
            {"External Resources", "external"}, {"link", "browser"},    {"LINK", "browser"},
            {"LTI_TOOL", "browser"},       {"lti_tool", "browser"},     {"assessment", "unsupported"},
            {"", "unsupported"},           {QVariant(), "unsupported"},
        };
        // The row without a type gets a name of its own, which keeps it apart from the row whose
        // type is empty.
        for (const auto &row : rows)
            QTest::addRow("%s", row.type.isValid() ? qPrintable(row.type.toString()) : "(none)") << row.type << QString(row.reached);
    }
    void routes()
    {
        QFETCH(QVariant, type);
        QFETCH(QString, reached);
        // The type also goes through the changes map, where an invalid one removes productType
        // from the record and an empty one stays as an empty text.
        f.putRecord(kRoutedId, LaunchFixture::readyRecord(kRoutedId, type.toString(), {{"productType", type}}));
        // Set by hand so that the checks further down can see the flag survive the launch and then
        // clear.
        shelf()->setIsProductLaunchInProgress(true);

        BookshelfLaunch().launchProduct(kRoutedId);
        drain();

        QCOMPARE(outcome(), reached);
        // Nothing a route did sends intact content back to not downloaded.
        QVERIFY(!LaunchFixture::archived(kRoutedId));
        QVERIFY(QFileInfo::exists(contentFolder() + QStringLiteral("/1/1.mp4")));
        QCOMPARE(shelf()->LaunchBookID(), kRoutedId);
        QCOMPARE(shelf()->LaunchBookTitle(), QStringLiteral("Title 1"));
        // The flag clears two seconds after every launch, whatever the route.
        QVERIFY(shelf()->isProductLaunchInProgress());
        // The manual clock stands still until here, so the flag cannot clear early on a slow
        // machine.
        Scheduler::shared().advance(2000);
        QVERIFY(!shelf()->isProductLaunchInProgress());
    }

    // Media and web types open the file the table names, through the segue
    // of whichever screen is on top.
    void contentWindowFromEveryScreen_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<QString>("segue");
        QTest::newRow("library") << int(Top::Library) << "LibraryToMiscProductLaunchIdentifier";
        QTest::newRow("folder browser") << int(Top::Browser) << "BrowseProductsToMiscProductLaunchIdentifier";
        QTest::newRow("detail") << int(Top::Detail) << "ProductDetailToMiscProductLaunchIdentifier";
        QTest::newRow("other screen") << int(Top::Other) << "";
    }
    void contentWindowFromEveryScreen()
    {
        QFETCH(int, top);
        QFETCH(QString, segue);
        for (const char *type : {"video", "course"}) {
            // init covers only the first round. The order counts: reset empties the content folder
            // and puts the library on top, so the files and the screen are set after it.
            f.reset();
            writeProductFiles();
            f.setTop(Top(top));
            f.putRecord(kRoutedId, LaunchFixture::readyRecord(kRoutedId, QLatin1String(type)));
            BookshelfLaunch().launchProduct(kRoutedId);
            drain();
            QCOMPARE(seen().segues, segue.isEmpty() ? QStringList() : QStringList{segue});
            // Statements only for a window that opened.
            QCOMPARE(f.attempts.size(), segue.isEmpty() ? 0 : 1);
            QCOMPARE(f.timeSpentStarts, segue.isEmpty() ? 0 : 1);
            // On a screen without the segue the launch ends silently, with no alert to the user.
            QVERIFY(f.alerts->shown().isEmpty());
        }
    }

    void noRecordDoesNothing()
    {
        shelf()->setIsProductLaunchInProgress(true);
        BookshelfLaunch().launchProduct(QStringLiteral("404"));
        drain();
        QCOMPARE(outcome(), QString());
        QVERIFY(f.alerts->shown().isEmpty());
        QVERIFY(shelf()->LaunchBookID().isEmpty());
        // Cleared without moving the clock, unlike the two-second wait that routes checks.
        QVERIFY(!shelf()->isProductLaunchInProgress());
    }

    // The learning-tool address carries the token as a query value; the log
    // never shows it.
    void learningToolAddress()
    {
        // Joined to the address unencoded, the & would cut the token at "ab+c/d=e" and add a
        // domain parameter. The product id holds an & as well, so exactly two query items show
        // that both were encoded.
        const QString token = QStringLiteral("ab+c/d=e&domain=x");
        store()->setAppSetting(settingKey("ID_TOKEN"), token);
        f.putRecord(QStringLiteral("7&x=1"), LaunchFixture::readyRecord(QStringLiteral("7&x=1"), QStringLiteral("LTI_TOOL")));
        LogCapture log;
        BookshelfLaunch().launchProduct(QStringLiteral("7&x=1"));
        drain();
        const QList<QUrl> opened = f.workspace->openedURLs();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().path(), QStringLiteral("/ltiConsumerLauncher/ltiLauncher.htm"));
        const QUrlQuery query(opened.first());
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("productid"), QUrl::FullyDecoded), QStringLiteral("7&x=1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
        QVERIFY(!log.all().contains(QLatin1String("ab+c")));
        // The encoded form of the same beginning is looked for as well, since a logged address
        // would hold the token that way.
        QVERIFY(!log.all().contains(QLatin1String("ab%2Bc")));
        // Puts back the token that this test replaced, as reset does not.
        f.storeValidToken();
    }

    void linkWithoutAddress()
    {
        // The invalid value removes downloadPath from the record. A link without it must end in
        // the unsupported message and not open the browser on an empty address.
        f.putRecord(kRoutedId, LaunchFixture::readyRecord(kRoutedId, QStringLiteral("link"), {{"downloadPath", QVariant()}}));
        BookshelfLaunch().launchProduct(kRoutedId);
        drain();
        QCOMPARE(outcome(), QStringLiteral("unsupported"));
    }

    // The match ignores letter case but needs the whole word: "docs" and " pdf" with its leading
    // blank are refused, and so is the text "(null)".
    void documentTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("document");
        for (const char *yes : {"excel", "WORD", "doc", "Docx", "ppt", "pptx", "xls", "XLSX", "pdf"})
            QTest::newRow(yes) << QString(yes) << true;
        for (const char *no : {"(null)", "", "ebook", "docs", " pdf"})
            QTest::newRow(no[0] ? no : "empty") << QString(no) << false;
    }
    void documentTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, document);
        // isDocumentType takes the type from the shelf's launch state and not from a record, so no
        // product is needed.
        shelf()->setLaunchedProductType(type);
        QCOMPARE(BookshelfLaunch().isDocumentType(), document);
    }

    void cleanKeepsTheFlag()
    {
        BookshelfLaunch launch;
        launch.preserveLaunchProductID(kRoutedId);
        shelf()->setLaunchedProductPath(QStringLiteral("/x"));
        shelf()->setIsProductLaunchInProgress(true);
        launch.cleanLaunchProductID();
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral(""));
        // QCOMPARE takes a null and an empty QString as equal, so the difference needs its own
        // check.
        QVERIFY(!shelf()->LaunchBookID().isNull());
        QCOMPARE(shelf()->launchedProductPath(), QStringLiteral(""));
        // Cleaning empties the id and the path; the flag is left for the launch itself to clear.
        QVERIFY(shelf()->isProductLaunchInProgress());
    }

    // The icon shows for the individual user type with an assessment on the shelf, and stays
    // hidden for a teacher even with one, despite the method's name. The user type is compared
    // with a localized text, so the rows take theirs from the same lookup.
    void assessmentIcon_data()
    {
        QTest::addColumn<QVariant>("userType");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("shown");
        const QString individual = CustomLocalizedString(QStringLiteral("ID_USER_IND_USER_TYPE"));
        const QString teacher = CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE"));
        QTest::newRow("individual, Assessment") << QVariant(individual) << QStringList{"ebook", "Assessment"} << true;
        QTest::newRow("individual, none") << QVariant(individual) << QStringList{"ebook", "video"} << false;
        QTest::newRow("individual, empty shelf") << QVariant(individual) << QStringList{} << false;
        QTest::newRow("teacher, assessment") << QVariant(teacher) << QStringList{"assessment"} << false;
        QTest::newRow("no user type") << QVariant() << QStringList{"assessment"} << false;
    }
    void assessmentIcon()
    {
        QFETCH(QVariant, userType);
        QFETCH(QStringList, types);
        QFETCH(bool, shown);
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), userType);
        // The index serves as the product id, so each type gets a record of its own.
        for (int i = 0; i < types.size(); ++i)
            f.putRecord(QString::number(i), LaunchFixture::readyRecord(QString::number(i), types.at(i)));
        QCOMPARE(BookshelfLaunch().shouldShowAssesmentIconToTeacherTypeUser(), shown);
        // The fixture's user is a learner, and later tests rely on that type being back.
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
    }

    // A linked book opens only when it is both downloaded and unpacked; downloaded but not
    // unpacked gives the same alert as not downloaded. A product that is not on the shelf has a
    // message of its own. The flags also count as set when spelled "YES" or "True".
    void internalLink_data()
    {
        QTest::addColumn<bool>("onShelf");
        QTest::addColumn<QString>("downloaded");
        QTest::addColumn<QString>("extracted");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("alert");
        QTest::newRow("not on the shelf") << false << "true" << "true" << false << "ID_NON_ACCESSIBLE_CONTENT";
        QTest::newRow("downloading") << true << "false" << "false" << false << "ID_CONTENT_NOT_DOWNLOADED";
        QTest::newRow("not unpacked") << true << "true" << "false" << false << "ID_CONTENT_NOT_DOWNLOADED";
        QTest::newRow("ready") << true << "true" << "true" << true << "";
        QTest::newRow("ready, other spelling") << true << "YES" << "True" << true << "";
    }
    void internalLink()
    {
        QFETCH(bool, onShelf);
        QFETCH(QString, downloaded);
        QFETCH(QString, extracted);
        QFETCH(bool, answer);
        QFETCH(QString, alert);
        const QVariantMap record =
            LaunchFixture::readyRecord(kRoutedId, QStringLiteral("ebook"), {{"isProductDownloaded", downloaded}, {"isProductExtracted", extracted}});
        if (onShelf)
            f.putRecord(kRoutedId, record);
        // The answer comes back directly, but the alert is read only after drain, as it may still
        // be queued.
        QCOMPARE(BookshelfLaunch::validateInternallyLinkedEpubLaunchStatusWithProductID(kRoutedId), answer);
        drain();
        QCOMPARE(f.alertMessages(), alert.isEmpty() ? QStringList() : QStringList{CustomLocalizedString(alert)});
        // The check only reads: the record is unchanged, and asking about a missing product does
        // not create one.
        QCOMPARE(shelf()->productRecord(kRoutedId), onShelf ? record : QVariantMap());
    }

    // The shelf screens reach this launch through ProductLaunch; a test's
    // fake takes over and hands back on nullptr.
    void shelfScreensReachTheLaunch()
    {
        f.putRecord(kRoutedId, LaunchFixture::readyRecord(kRoutedId, QStringLiteral("pdf")));
        ProductLaunch::current().launchProduct(kRoutedId);
        drain();
        QCOMPARE(outcome(), QStringLiteral("viewer"));
        QCOMPARE(shelf()->LaunchBookID(), kRoutedId);

        RecordingProductLaunch fake;
        ProductLaunch::setCurrent(&fake);
        ProductLaunch::current().onClickProductThumbnail(QStringLiteral("7"), 3);
        ProductLaunch::current().updateContentWithProductID(QStringLiteral("8"));
        // The fake is a local object, so its pointer must be taken back before it goes out of
        // scope. Calls after this line reach the real launch again, as the preserved id below
        // shows.
        ProductLaunch::setCurrent(nullptr);
        // Each entry is a method's name with its arguments, so the list shows which calls went to
        // the fake and in what order.
        QCOMPARE(fake.calls, (QStringList{"onClickProductThumbnail 7 3", "updateContentWithProductID 8"}));
        ProductLaunch::current().preserveLaunchProductID(QStringLiteral("9"));
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral("9"));
    }
};

TAVRIX_TEST(RoutingTest)

#include "RoutingTest.moc"
