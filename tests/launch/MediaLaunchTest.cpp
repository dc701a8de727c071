// Audio, video, web-type and document products found in a real product
// folder: which file opens where, in which letter case, and when a missing
// file means an unsupported format (kept) or a damaged download (archived).
#include "LaunchFixture.h"
#include "TestMain.h"

#include "util/Scheduler.h"

using namespace launchtest;

namespace {

// The file names in the tables are spelled with this id, since a media or document file is looked
// for under the product's own id.
const QString kMediaId = QStringLiteral("301");

QString folder()
{
    return contentFolder() + u'/' + kMediaId;
}

// Audio and video open from a copy in this folder, not from the product's own folder; web pages
// and documents open in place.
QString hidden()
{
    return store()->dataDownloadPath() + QStringLiteral("/content/.launchedProduct");
}

QString mediaMessage(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The learner wording, in step with the LEARNER type the fixture signs in with.
QString corrupted()
{
    return mediaMessage("ID_CONTENT_NOT_FOUND_MSG_LEARNER");
}

// An unreadable file gives empty bytes, which differ from the non-empty content the tests expect.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class MediaLaunchTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;

    // Writes each file (its own name as content) and launches a product of `type`.
    void launch(const QString &type, const QStringList &files, bool makeFolder = true)
    {
        // The folder is made even with no files, so an empty folder and a missing one are separate
        // cases. Leaving it out works only with an empty file list, since writeFile creates the
        // folder itself.
        if (makeFolder)
            QDir().mkpath(folder());
        // With the name as content, the bytes of an opened copy show which source it came from.
        for (const QString &name : files)
            QVERIFY(writeFile(folder() + u'/' + name, name.toUtf8()));
        f.putRecord(kMediaId, LaunchFixture::readyRecord(kMediaId, type));
        BookshelfLaunch().launchProduct(kMediaId);
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.reset(); }

    // Among files named by the product id, mp4 goes before mov and mov before avi. A file under
    // another name does not count, so intro.mp4 alone is a damaged download. A file with the right
    // name in a format that is not played, such as 301.wmv, is unsupported, and the product stays.
    void media_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("opened");  // the source whose copy opens; "" for none
        QTest::addColumn<QString>("alert");   // "", "unsupported" or "corrupted"
        QTest::newRow("mp4 and mov") << "video" << QStringList{"301.mov", "301.mp4"} << "301.mp4" << "";
        QTest::newRow("mov and avi") << "video" << QStringList{"301.avi", "301.mov"} << "301.mov" << "";
        QTest::newRow("avi") << "video" << QStringList{"301.avi", "other.mp4"} << "301.avi" << "";
        QTest::newRow("MP4 in capitals") << "video" << QStringList{"301.MP4"} << "301.MP4" << "";
        QTest::newRow("wmv only") << "video" << QStringList{"301.wmv"} << "" << "unsupported";
        QTest::newRow("empty folder") << "video" << QStringList{} << "" << "corrupted";
        QTest::newRow("someone else's file") << "video" << QStringList{"intro.mp4"} << "" << "corrupted";
        QTest::newRow("mp3") << "audio" << QStringList{"301.mp3"} << "301.mp3" << "";
        QTest::newRow("audio as wav") << "audio" << QStringList{"301.wav"} << "" << "unsupported";
    }
    void media()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, files);
        QFETCH(QString, opened);
        QFETCH(QString, alert);
        launch(type, files);

        if (opened.isEmpty()) {
            QVERIFY(seen().segues.isEmpty());
            QVERIFY(f.attempts.isEmpty());
            QCOMPARE(f.alertMessages(), QStringList{alert == "unsupported" ? mediaMessage("ID_FILE_FORMAT_NOT_SUPPORTED_MSG") : corrupted()});
            QCOMPARE(LaunchFixture::archived(kMediaId), alert == "corrupted");
            return;
        }
        QVERIFY(f.alerts->shown().isEmpty());
        QCOMPARE(seen().paths.size(), 1);
        const QString path = seen().paths.first();
        QCOMPARE(QFileInfo(path).absolutePath(), hidden());
        // The copy's extension is put in lower case: 301.MP4 opens as 301.mp4.
        QCOMPARE(QFileInfo(path).fileName(), kMediaId + u'.' + QFileInfo(opened).suffix().toLower());
        QCOMPARE(contentOf(path), opened.toUtf8());
        QCOMPARE(shelf()->launchedProductPath(), path);
        QCOMPARE(f.attempts, QList<QString>{kMediaId});
        QCOMPARE(f.timeSpentStarts, 1);
        // The download itself stays, as the launch copies the file and does not move it.
        QVERIFY(QFileInfo::exists(folder() + u'/' + opened));
    }

    void noFolderIsCorrupted()
    {
        launch(QStringLiteral("video"), {}, false);
        QCOMPARE(f.alertMessages(), QStringList{corrupted()});
        QVERIFY(LaunchFixture::archived(kMediaId));
    }

    // The second launch clears the first one's file away first.
    void twiceInARow()
    {
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/302/302.mp3"), "second"));
        f.putRecord(QStringLiteral("302"), LaunchFixture::readyRecord(QStringLiteral("302"), QStringLiteral("audio")));
        launch(QStringLiteral("video"), {QStringLiteral("301.mp4")});
        BookshelfLaunch().launchProduct(QStringLiteral("302"));
        drain();
        QCOMPARE(seen().paths.size(), 2);
        // Only the second copy may remain, while the first product's own file, checked below, must
        // survive the clearing.
        QCOMPARE(QDir(hidden()).entryList(QDir::Files), QStringList{"302.mp3"});
        QCOMPARE(contentOf(seen().paths.last()), QByteArray("second"));
        QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/301.mp4")));
    }

    // The order of preference depends on the type: a course takes index.htm before index.html, a
    // game the reverse, and word takes .doc before .docx. The type docx does not fall back to
    // .doc. Here a file of the right name but the wrong kind is no "unsupported" case as it is for
    // media: docx with 301.doc alone counts as damaged and is archived. The opened path keeps the
    // letter case of the file found, as in 301.PPTX.
    void webAndDocuments_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("where"); // "content", "viewer" or "" (corrupted)
        QTest::newRow("course, both pages") << "course" << QStringList{"index.htm", "index.html"} << "index.htm" << "content";
        QTest::newRow("COURSE, html only") << "COURSE" << QStringList{"index.html"} << "index.html" << "content";
        QTest::newRow("game, both pages") << "game" << QStringList{"index.htm", "index.html"} << "index.html" << "content";
        QTest::newRow("simulation, HTM") << "simulation" << QStringList{"index.HTM"} << "index.HTM" << "content";
        QTest::newRow("course, no page") << "course" << QStringList{"page.html"} << "" << "";
        QTest::newRow("word, docx only") << "word" << QStringList{"301.docx"} << "301.docx" << "viewer";
        QTest::newRow("word, both") << "Word" << QStringList{"301.docx", "301.doc"} << "301.doc" << "viewer";
        QTest::newRow("docx, doc only") << "docx" << QStringList{"301.doc"} << "" << "";
        QTest::newRow("excel, xlsx") << "excel" << QStringList{"301.xlsx"} << "301.xlsx" << "viewer";
        QTest::newRow("ppt, PPTX") << "ppt" << QStringList{"301.PPTX"} << "301.PPTX" << "viewer";
        QTest::newRow("PDF type") << "PDF" << QStringList{"301.pdf"} << "301.pdf" << "viewer";
        QTest::newRow("PDF file") << "pdf" << QStringList{"301.PDF"} << "301.PDF" << "viewer";
        QTest::newRow("pdf, empty folder") << "pdf" << QStringList{} << "" << "";
    }
    void webAndDocuments()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, files);
        QFETCH(QString, opened);
        QFETCH(QString, where);
        launch(type, files);

        const QString expected = opened.isEmpty() ? QString() : folder() + u'/' + opened;
        const auto calls = f.workspace->calls();
        // A document goes to the desktop's viewer and records an attempt, but it starts no time
        // count and performs no segue.
        if (where == "viewer") {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().path, expected);
            QCOMPARE(calls.first().application, QStringLiteral("Preview"));
            QCOMPARE(f.timeSpentStarts, 0);
        } else {
            QVERIFY(calls.isEmpty());
        }
        QCOMPARE(seen().paths, where == "content" ? QStringList{expected} : QStringList());
        QCOMPARE(f.attempts.size(), where.isEmpty() ? 0 : 1);
        QCOMPARE(f.alertMessages(), where.isEmpty() ? QStringList{corrupted()} : QStringList());
        QCOMPARE(LaunchFixture::archived(kMediaId), where.isEmpty());
        // Documents leave the content window's path alone.
        if (where == "viewer")
            QCOMPARE(shelf()->launchedProductPath(), QStringLiteral(""));
    }

    // A document opens from any screen; a media file from the folder browser
    // through its own segue.
    void fromTheFolderBrowser()
    {
        f.setTop(Top::Browser);
        launch(QStringLiteral("pdf"), {QStringLiteral("301.pdf")});
        QCOMPARE(f.workspace->calls().size(), 1);
        // The same id is launched again as audio, which works because putRecord replaces the pdf
        // record.
        launch(QStringLiteral("audio"), {QStringLiteral("301.mp3")});
        // The list covers both launches, so a single entry also proves that the pdf performed no
        // segue.
        QCOMPARE(seen().segues, QStringList{"BrowseProductsToMiscProductLaunchIdentifier"});
    }

    void withoutUserNameEntry()
    {
        // Without the name the window still opens, but no attempt is recorded and no time count
        // starts.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QVariant());
        launch(QStringLiteral("video"), {QStringLiteral("301.mp4")});
        QCOMPARE(seen().segues.size(), 1);
        QVERIFY(f.attempts.isEmpty());
        QCOMPARE(f.timeSpentStarts, 0);
        // reset does not restore settings, and startSignedIn runs once for the class, so later
        // tests need the name put back here.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    // An id that cannot be a file name gets the message; nothing is removed.
    void unsafeId_data()
    {
        QTest::addColumn<QString>("type");
        for (const char *type : {"video", "course", "pdf", "ebook"})
            QTest::newRow(type) << QString(type);
    }
    void unsafeId()
    {
        QFETCH(QString, type);
        // Joined to the content folder, ".." names its parent, so treating the product as a
        // damaged download and clearing its folder would reach far beyond it.
        const QString id = QStringLiteral("..");
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/keep.txt")));
        // With the theme in place, the ebook row cannot end early for want of it.
        QVERIFY(writeFile(store()->readerThemesDownloadPath() + QStringLiteral("/t1/orilla-0.3.9.css")));
        f.putRecord(id, LaunchFixture::readyRecord(id, type));
        BookshelfLaunch().launchProduct(id);
        drain();
        // Lets work set for later run too, so that the checks below cover delayed steps and not
        // just the immediate ones.
        Scheduler::shared().advance(2000);
        drain();
        QCOMPARE(f.alertMessages(), QStringList{mediaMessage("ID_FILE_FORMAT_NOT_SUPPORTED_MSG")});
        QVERIFY(!LaunchFixture::archived(id));
        QVERIFY(QFileInfo::exists(contentFolder() + QStringLiteral("/keep.txt")));
        QVERIFY(seen().segues.isEmpty() && seen().readerURLs.isEmpty() && f.workspace->calls().isEmpty());
    }
};

TAVRIX_TEST(MediaLaunchTest)

#include "MediaLaunchTest.moc"
