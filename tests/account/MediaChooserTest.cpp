// The picture and file chooser offscreen, with fake camera and open panel:
// the panels of each kind, the option list, the camera and crop windows,
// the delayed crop and what reaches the delegate.
#include "../app/CoreFixture.h"
#include "../ui/UiTestHelpers.h"
#include "FakeAlertPresenter.h"
#include "FakeMediaDevices.h"
#include "TestMain.h"

#include "account/BrowseMediaPopover.h"
#include "account/BrowseMedia_VC.h"
#include "account/CaptureManagerDelegate.h"
#include "account/CropImageView.h"
#include "app/AppDelegate.h"
#include "util/Scheduler.h"

#include <QFileDialog>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using namespace core;

namespace mediachoosertest {

// Keeps what the chooser hands over so that a test can compare it afterwards. Images and errors
// have lists of their own, while the methods that carry a path share one list, so comparing that
// list with a single entry also proves that no other path method was called.
class RecordingDelegate : public QObject, public CaptureManagerDelegate
{
    Q_OBJECT

public:
    QList<QImage> images;
    QStringList failures;
    QStringList calls; // "<method> <path> [<reply>] [<type> <source>]"
    // The answer captureManagerToVesmorAttach() gives. With false the offer is declined, and the
    // chooser is then expected to fall back to the plain method of the file's kind.
    bool takesSourceRouted = false;

    void captureManagerToCaptureImage(const QImage &image) override { images << image; }
    void captureManagerdidFailWithError(const QString &error) override { failures << error; }
    void captureManagerToCaptureVideo(const QString &path) override { calls << "video " + path; }
    void captureManagerToCaptureAudio(const QString &path) override { calls << "audio " + path; }
    void captureManagerToAttachDoc(const QString &path) override { calls << "doc " + path; }
    void captureManagerToCollaborationAttach(const QString &path, const QString &reply) override
    {
        // Joined by single spaces, the form in which the expected strings of the data tables are
        // written.
        calls << "collaboration " + path + " " + reply;
    }
    // Records the offer only when it takes it. A declined offer leaves nothing in calls, so the
    // list then holds just the fallback call.
    bool captureManagerToVesmorAttach(const QString &path, const QString &reply, const QString &type, quint64 source) override
    {
        // The three strings fill %1 to %3 in one pass and the number then fills %4: a.mov from
        // source 2 becomes "routed <path> replyFn video 2".
        if (takesSourceRouted)
            calls << QStringLiteral("routed %1 %2 %3 %4").arg(path, reply, type).arg(source);
        return takesSourceRouted;
    }
};

// Accepts null, because the chooser has no capture or crop window until one is opened, and a
// QPointer to a window turns null once that window is deleted.
bool shown(QWidget *window)
{
    return window && window->isVisible();
}

// A 400 by 400 picture: red on the left half, blue on the right.
QImage halves()
{
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Columns 0 to 199 turn red and 200 to 399 stay blue, so the colours meet at x = 200. The
    // tests find out from this edge which part of the picture was cropped.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

} // namespace mediachoosertest

using namespace mediachoosertest;

// Each case gets its own main window, camera, panel and delegate from init(). The chooser is a
// shared instance that would otherwise outlive the case, so cleanup() releases it before the fakes
// go.
class MediaChooserTest : public QObject
{
    Q_OBJECT

    QWidget *m_main = nullptr;
    // One presenter serves the whole run and is not reset between cases, so a test has to compare
    // its count with one taken just before the step under test.
    fake::AlertPresenter m_alerts;
    std::unique_ptr<fake::Camera> m_camera;
    std::unique_ptr<fake::FilePanel> m_panel;
    // Not reset in cleanup(): the old delegate lives until the next init() replaces it, which is
    // after the chooser that was given it has been released.
    std::unique_ptr<RecordingDelegate> m_delegate;
    // Shared by all cases and removed with the test object. A name used twice, such as a.png, is
    // simply overwritten.
    QTemporaryDir m_files;

    // Writes a single byte, which is enough where only the name of the file decides. Such a file
    // can't be decoded as a picture, so tests that reach the crop window save a real one.
    QString file(const QString &name)
    {
        const QString path = m_files.filePath(name);
        // The local QFile closes when the function returns, so the byte is on disk before the
        // caller uses the path.
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write("x");
        return path;
    }

    // Sets the delegate on each call because the shared instance may have been created just now.
    // Later calls in the same case return the same chooser as long as it hasn't been released.
    BrowseMedia_VC *chooser()
    {
        BrowseMedia_VC *shared = BrowseMedia_VC::sharedInstance();
        shared->setDelegate(m_delegate.get());
        return shared;
    }

    // Looks the button up by its object name at any depth below the window, and gives null if the
    // window is null or has no such button.
    static QPushButton *button(QWidget *window, const char *name)
    {
        return window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    }

    // The crop window of a captured picture, from a fresh chooser.
    BrowseMedia_VC *cropping(const QImage &picture)
    {
        m_camera->setMode(fake::Camera::Mode::Picture);
        m_camera->setPicture(picture);
        BrowseMedia_VC *c = chooser();
        // The helper returns a value, so it can't use QVERIFY, whose failure path is a plain
        // return. It reports failure as null, and the caller checks that.
        if (!c->setupSession())
            return nullptr;
        c->captureStillImage();
        // Runs the event loop for up to 5 seconds, since the picture need not have arrived when
        // captureStillImage() returns.
        if (!QTest::qWaitFor([c] { return shown(c->previewCrop()); }, 5000))
            return nullptr;
        return c;
    }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        // Option rows are compared with English text such as "Take a photo", so the language must
        // not depend on the machine.
        Language::setLanguage(QStringLiteral("en"));
        // The program name is part of what is checked: it is the title of the camera alert and the
        // end of each window title.
        store()->setStrAppName(QStringLiteral("Tavrix"));
        // Scheduled work now runs only when a test calls advance(), which lets the crop delay be
        // checked to the millisecond without real waiting.
        Scheduler::shared().useManualClock();
        // Lets an alert be answered without a user, so a case that raises one can't hang the run.
        m_alerts.setAutoAnswer(1000);
    }

    void init()
    {
        m_main = new QWidget;
        m_main->resize(900, 700);
        m_main->show();
        // Has to be set before the chooser opens anything: the capture window takes this window as
        // its parent, and the system's file dialog is looked up among its children.
        AppDelegate::sharedDelegate()->setMainWindow(m_main);
        m_camera = std::make_unique<fake::Camera>();
        m_panel = std::make_unique<fake::FilePanel>();
        m_delegate = std::make_unique<RecordingDelegate>();
    }

    void cleanup()
    {
        // The chooser goes first, while the panel, camera and delegate it may still use exist. The
        // drain after it lets pending work finish before the fakes are destroyed.
        BrowseMedia_VC::releaseSharedInstance();
        drain();
        m_panel.reset();
        m_camera.reset();
        uitest::deleteAllWindows();
        // Objects passed to deleteLater() are normally deleted only once control returns to the
        // event loop. Sending these events by hand deletes them now, so nothing leaks into the
        // next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The order within each list counts, as QCOMPARE compares string lists entry by entry. An
    // empty list marks a type the chooser must refuse. The three image rows show that the type
    // itself is matched in any letter case.
    void extensionLists_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("extensions");
        const QStringList image{"jpg", "jpeg", "png", "JPG", "JPEG", "PNG"};
        QTest::newRow("image") << "image" << image;
        QTest::newRow("IMAGE") << "IMAGE" << image;
        QTest::newRow("Image") << "Image" << image;
        QTest::newRow("video") << "Video" << QStringList{"mov", "mp4", "MOV", "MP4"};
        QTest::newRow("audio") << "audio" << QStringList{"wav", "mp3", "WAV", "MP3"};
        QTest::newRow("doc: doc and docx in lower case only")
            << "doc" << QStringList{"pdf", "PDF", "doc", "docx", "html", "HTML", "htm", "HTM", "xls", "xlsx", "XLS", "XLSX"};
        QTest::newRow("collaboration") << "COLLABORATION"
                                       << QStringList{"jpg", "jpeg", "png", "JPG", "JPEG", "PNG", "mov", "mp4", "MOV",
                                                      "MP4", "mp3", "MP3", "mpeg", "MPEG", "bmp", "BMP", "avi", "ogv",
                                                      "ogg", "wav", "mpg", "AVI", "OGG", "WAV", "MPG", "OGV"};
        QTest::newRow("unknown") << "picture" << QStringList();
    }

    void extensionLists()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, extensions);
        // Must exist before the call, or the message about the invalid type would be missed.
        LogCapture log;
        chooser()->openFinderToChooseFile(type);
        // An unknown type opens no panel at all and logs exactly one line.
        if (extensions.isEmpty()) {
            QVERIFY(m_panel->sheets().isEmpty());
            QCOMPARE(log.countContaining(QStringLiteral("Invalid File Type...")), 1);
            return;
        }
        QCOMPARE(m_panel->sheets().size(), 1);
        QCOMPARE(m_panel->sheets().first().extensions, extensions);
        QVERIFY(m_panel->sheets().first().hadParent);
    }

    // A chosen file reaches the delegate method of its kind, whatever the
    // letter case of its extension; a file of another type, or a cancel,
    // reaches nothing.
    void chosenFiles_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name"); // "" cancels
        // A source other than 0 makes the chooser offer the file to captureManagerToVesmorAttach()
        // first, except for collaboration files.
        QTest::addColumn<quint64>("source");
        QTest::addColumn<bool>("takesRouted");
        QTest::addColumn<QString>("expected"); // the call, with <path> for the path
        // Whether the shared chooser still exists afterwards. Only the image kind gives it up
        // here, on a cancel or on a file of another type.
        QTest::addColumn<bool>("chooserStays");

        QTest::newRow("video") << "video" << "a.mp4" << quint64(0) << false << "video <path>" << true;
        QTest::newRow("audio") << "audio" << "a.WAV" << quint64(0) << false << "audio <path>" << true;
        QTest::newRow("doc") << "doc" << "a.docx" << quint64(0) << false << "doc <path>" << true;
        QTest::newRow("doc in capitals") << "doc" << "a.DOCX" << quint64(0) << false << "doc <path>" << true;
        QTest::newRow("video in mixed case") << "video" << "clip.Mp4" << quint64(0) << false << "video <path>" << true;
        QTest::newRow("collaboration") << "collaboration" << "a.ogv" << quint64(0) << false
                                       << "collaboration <path> replyFn" << true;
        // The delegate would take a routed file here, so a wrongly made offer would show up as a
        // "routed" entry in place of the collaboration call.
        QTest::newRow("collaboration ignores the source") << "collaboration" << "a.png" << quint64(1) << true
                                                          << "collaboration <path> replyFn" << true;
        QTest::newRow("routed video") << "video" << "a.mov" << quint64(2) << true << "routed <path> replyFn video 2" << true;
        // The delegate is offered the file and declines, so the document must still arrive through
        // the plain method.
        QTest::newRow("routed doc, not taken") << "doc" << "a.pdf" << quint64(1) << false << "doc <path>" << true;
        // The file holds one byte and is no real picture. The row passes because an offer that is
        // taken ends the matter before a crop window is opened.
        QTest::newRow("routed image") << "image" << "a.png" << quint64(1) << true << "routed <path> replyFn image 1" << true;
        QTest::newRow("video cancelled") << "video" << "" << quint64(0) << false << "" << true;
        QTest::newRow("collaboration cancelled") << "collaboration" << "" << quint64(0) << false << "" << true;
        QTest::newRow("image cancelled") << "image" << "" << quint64(0) << false << "" << false;
        QTest::newRow("image of another type") << "image" << "a.gif" << quint64(0) << false << "" << false;
    }

    void chosenFiles()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(quint64, source);
        QFETCH(bool, takesRouted);
        QFETCH(QString, expected);
        QFETCH(bool, chooserStays);

        // Set before the panel is answered, because the delegate reads it when the file is
        // offered.
        m_delegate->takesSourceRouted = takesRouted;
        BrowseMedia_VC *c = chooser();
        c->setResponseFunction(QStringLiteral("replyFn"));
        c->setAttachmentSource(source);
        // A null path stands for the user's cancel, and no file is created for it.
        const QString path = name.isEmpty() ? QString() : file(name);
        c->openFinderToChooseFile(type);
        QVERIFY(m_panel->answer(path));
        // Lets queued work run first, so that an unexpected late call would also be in the list
        // compared below.
        drain();

        // The folder is known only at run time, so <path> is filled in here. replace() changes the
        // string in place, hence the copy. An empty expectation means an empty list, not a list
        // with one empty string.
        QCOMPARE(m_delegate->calls, expected.isEmpty() ? QStringList() : QStringList{QString(expected).replace("<path>", path)});
        QVERIFY(!shown(c->previewCrop()));
        QCOMPARE(BrowseMedia_VC::hasSharedInstance(), chooserStays);
        if (chooserStays) {
            // A kept chooser keeps its delegate and reply function.
            QCOMPARE(BrowseMedia_VC::sharedInstance(), c);
            QCOMPARE(c->responseFunction(), QStringLiteral("replyFn"));
            // The recorder inherits QObject first, so its CaptureManagerDelegate part may lie at
            // another address. The cast gives both sides the same type and the matching address.
            QCOMPARE(c->delegate(), static_cast<CaptureManagerDelegate *>(m_delegate.get()));
        }
    }

    // Through the system's open panel: each file it lists in the chooser's
    // folder, in any letter case of its extension, is taken once chosen
    // there; a file of another type is not listed.
    void filesThePanelListsAreTaken_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // the delegate's call, or "crop" for the crop window
        QTest::newRow("picture .Jpg") << "image" << "Holiday.Jpg" << "crop";
        QTest::newRow("picture .Png") << "image" << "scan.Png" << "crop";
        QTest::newRow("video .Mp4") << "video" << "clip.Mp4" << "video <path>";
        QTest::newRow("sound .Wav") << "audio" << "song.Wav" << "audio <path>";
        QTest::newRow("document .Docx") << "doc" << "essay.Docx" << "doc <path>";
        QTest::newRow("shared .Ogv") << "collaboration" << "film.Ogv" << "collaboration <path> replyFn";
    }

    void filesThePanelListsAreTaken()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // With the fake gone the chooser opens a QFileDialog. cleanup() resets the pointer again,
        // which does nothing when it is already empty.
        m_panel.reset(); // the system's panel
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(name);
        // The picture rows need a file that really decodes, since the crop window shows its
        // content. For the other kinds one byte is enough.
        if (expected == QLatin1String("crop")) {
            QVERIFY(halves().save(path, name.endsWith(QLatin1String(".Jpg")) ? "JPG" : "PNG"));
        } else {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("x");
        }
        // No kind accepts txt, so this file must be missing from the list. Without it the test
        // couldn't tell a working filter from none.
        QFile other(folder.filePath(QStringLiteral("notes.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();

        BrowseMedia_VC *c = chooser();
        c->setResponseFunction(QStringLiteral("replyFn"));
        c->openFinderToChooseFile(type);
        QFileDialog *dialog = nullptr;
        // The lookup is inside the retried condition because the dialog may appear only after some
        // events have run.
        QTRY_VERIFY((dialog = m_main->findChild<QFileDialog *>()) && dialog->isVisible());
        dialog->setDirectory(folder.path());
        // "listView" is the object name of the list in Qt's own file dialog. A native dialog has
        // no such child, so the check below would fail there.
        auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
        QVERIFY(list);
        // The model is a tree of the file system, so only the rows under the view's root index are
        // the files of the folder shown.
        const auto listed = [list] {
            QStringList names;
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
                names << list->model()->index(row, 0, list->rootIndex()).data().toString();
            return names;
        };
        // The file system model reads a folder in the background, so the list is polled until it
        // settles. After this, row 0 is sure to be the wanted file.
        QTRY_COMPARE(listed(), QStringList{name});

        // The user clicks the listed file, then Open.
        const QModelIndex listedFile = list->model()->index(0, 0, list->rootIndex());
        // Item views take mouse events on their viewport, and visualRect() is in the viewport's
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(listedFile).center());
        QTRY_COMPARE(dialog->selectedFiles(), QStringList{path});
        // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the call
        // through the base class still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept(); // Open, as its button does
        drain();
        if (expected == QLatin1String("crop")) {
            // Polled, because the picture is decoded on another thread and the crop window follows
            // later.
            QTRY_VERIFY(shown(c->previewCrop()));
            QCOMPARE(c->tempCropImageView()->image().size(), QSize(400, 400));
        } else {
            QCOMPARE(m_delegate->calls, QStringList{QString(expected).replace("<path>", path)});
        }
        QVERIFY(BrowseMedia_VC::hasSharedInstance());
    }

    void sharedInstanceLifetime()
    {
        BrowseMedia_VC::releaseSharedInstance(); // none: nothing happens
        BrowseMedia_VC *first = BrowseMedia_VC::sharedInstance();
        QCOMPARE(BrowseMedia_VC::sharedInstance(), first);
        // Turns null when the chooser is destroyed, which shows that a release ends the object and
        // doesn't just forget it.
        QPointer<BrowseMedia_VC> guard(first);
        LogCapture log;
        BrowseMedia_VC::releaseSharedInstance();
        QVERIFY(!BrowseMedia_VC::hasSharedInstance());
        // The shared slot is empty at once, but the object itself may still be waiting for its
        // deferred deletion, so that is run before the guard is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
        QCOMPARE(log.count(QStringLiteral("Dealloc")), 1);
        // A release isn't final: the next request creates a chooser again.
        QVERIFY(BrowseMedia_VC::sharedInstance() != nullptr);
    }

    // Type 0 offers photo rows and type 1 video rows. The value 7 belongs to neither, and gives an
    // empty table instead of falling back to one of them.
    void optionRows_data()
    {
        QTest::addColumn<quint64>("mediaType");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("photo") << quint64(0) << QStringList{"Take a photo", "Choose a picture"};
        QTest::newRow("video") << quint64(1) << QStringList{"Record a video", "Choose a video"};
        QTest::newRow("other") << quint64(7) << QStringList();
    }

    void optionRows()
    {
        QFETCH(quint64, mediaType);
        QFETCH(QStringList, rows);
        BrowseMedia_VC *c = chooser();
        // Set before the view is loaded, so that the table is filled for the type under test.
        c->setMediaType(mediaType);
        c->loadViewIfNeeded();
        QCOMPARE(c->arrOptionMenuTitle(), rows);
        QListWidget *table = c->browseMediaTableView();
        QCOMPARE(table->count(), rows.size());
        for (int row = 0; row < table->count(); ++row) {
            QCOMPARE(table->item(row)->text(), rows.at(row));
            QCOMPARE(table->item(row)->sizeHint().height(), BrowseMedia_VC::RowHeight);
        }
        // A video row starts nothing.
        if (mediaType == 1) {
            table->setCurrentRow(1);
            drain();
            QVERIFY(m_panel->sheets().isEmpty());
        }
    }

    // The popover shows the chooser at the button; the second row closes
    // it and opens the picture panel; the chooser outlives the popover.
    void popoverSecondRowOpensThePicturePanel()
    {
        auto *headerButton = new QPushButton(QStringLiteral("me"), m_main);
        headerButton->setGeometry(800, 10, 40, 40);
        headerButton->show();
        QPointer<BrowseMediaPopover> popover = BrowseMediaPopover::initWithLocation(headerButton);
        QVERIFY(popover->isVisible());
        QVERIFY(popover->windowFlags() & Qt::Popup);
        QCOMPARE(popover->sourceView(), headerButton);
        // The popover has already created the shared chooser, so this call returns that one and
        // only adds the delegate. The next check confirms it by its window.
        BrowseMedia_VC *c = chooser();
        QCOMPARE(c->window(), popover.data());
        // Making a row current from code counts as choosing it, unlike a move with the arrow keys.
        c->browseMediaTableView()->setCurrentRow(1);
        // Runs the popover's deferred deletion. The chooser must not be deleted with it, although
        // it was shown inside, because the panel's answer still has to reach it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(popover.isNull());
        QCOMPARE(m_panel->sheets().size(), 1);
        QCOMPARE(m_panel->sheets().first().extensions, BrowseMedia_VC::allowedExtensions("image"));
        QVERIFY(BrowseMedia_VC::hasSharedInstance());
        QCOMPARE(BrowseMedia_VC::sharedInstance(), c);
    }

    // From the keyboard: the popover opens on the first option with the
    // focus, inside the window below the button at its top (never over the
    // title bar); the arrows move without choosing, Return chooses, Escape
    // closes and the button keeps the focus.
    void popoverTakesKeys()
    {
        // The button ends at x = 640 in a window 700 wide. A popover wider than the 100 pixels
        // from the button's left edge to the window's must move left to stay inside.
        m_main->setGeometry(50, 50, 700, 480);
        auto *headerButton = new QPushButton(QStringLiteral("me"), m_main);
        headerButton->setGeometry(600, 10, 40, 40);
        headerButton->show();
        QApplication::setActiveWindow(m_main);
        // Keyboard focus exists only in an active window; without this wait focusWidget() could be
        // null below.
        QVERIFY(QTest::qWaitForWindowActive(m_main));
        headerButton->setFocus(Qt::TabFocusReason);
        QPointer<BrowseMediaPopover> popover = BrowseMediaPopover::initWithLocation(headerButton);
        QVERIFY(popover->isVisible());
        // Maps the window's content area, without its frame, so a popover lying over the title bar
        // would fail the check.
        const QRect window(m_main->mapToGlobal(QPoint(0, 0)), m_main->size());
        QVERIFY2(window.contains(popover->geometry()), "the chooser lies inside its window");
        // The button starts at 10 and is 40 high, so the popover's top must lie 50 pixels below
        // the top of the window's content.
        QCOMPARE(popover->y(), headerButton->mapToGlobal(QPoint(0, headerButton->height())).y());
        QListWidget *options = chooser()->browseMediaTableView();
        QCOMPARE(QApplication::focusWidget(), options);
        QCOMPARE(options->currentRow(), 0);
        // The first row is current but not selected. Opening the list thus gives the keys a
        // starting point without choosing anything.
        QVERIFY(options->selectedItems().isEmpty());
        QTest::keyClick(options, Qt::Key_Down);
        QCOMPARE(options->currentRow(), 1);
        QVERIFY(popover);
        QVERIFY(m_panel->sheets().isEmpty());
        QTest::keyClick(options, Qt::Key_Up);
        QCOMPARE(options->currentRow(), 0);
        // The last of the two rows is index 1, the one that opens the picture panel, so Return has
        // a visible effect to check.
        QTest::keyClick(options, Qt::Key_End);
        QCOMPARE(options->currentRow(), 1);
        QTest::keyClick(options, Qt::Key_Return);
        QTRY_VERIFY(popover.isNull());
        // One panel in all, so the arrow keys and End opened none before Return did.
        QCOMPARE(m_panel->sheets().size(), 1);

        popover = BrowseMediaPopover::initWithLocation(headerButton);
        QCOMPARE(QApplication::focusWidget(), chooser()->browseMediaTableView());
        QTest::keyClick(chooser()->browseMediaTableView(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(popover.isNull());
        // Still the one panel from before: Escape closed the popover without choosing the current
        // row.
        QCOMPARE(m_panel->sheets().size(), 1);
        // The window, active again (the window manager's part), has it there.
        QCOMPARE(m_main->focusWidget(), headerButton);
    }

    void noCameraShowsTheAlert()
    {
        m_camera->setMode(fake::Camera::Mode::NoDevice);
        BrowseMedia_VC *c = chooser();
        c->loadViewIfNeeded();
        // Earlier cases may have raised alerts with the same presenter, so only the difference
        // counts.
        const int before = m_alerts.count();
        c->browseMediaTableView()->setCurrentRow(0);
        drain();
        QCOMPARE(m_alerts.count(), before + 1);
        QCOMPARE(m_alerts.last().title, QStringLiteral("Tavrix"));
        QCOMPARE(m_alerts.last().message, CustomLocalizedString(QStringLiteral("ID_CAMERA_ERROR_MSG")));
        QCOMPARE(m_alerts.last().defaultButton, CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")));
        // No second button: the alert only informs and offers no choice.
        QVERIFY(m_alerts.last().alternateButton.isEmpty());
        // Calling it directly must fail in the same way, with no capture window and no camera
        // start.
        QVERIFY(!c->setupSession());
        QVERIFY(!c->previewWindow());
        QCOMPARE(m_camera->record().started, 0);
        QVERIFY(BrowseMedia_VC::hasSharedInstance());
    }

    // Capture → crop → upload: the capture window closes at the press, the
    // crop window shows the picture in both views with the first frame, and
    // 200 ms after the upload the delegate gets the 200 by 200 crop.
    void captureCropAndHandOver()
    {
        BrowseMedia_VC *c = nullptr;
        m_camera->setMode(fake::Camera::Mode::Picture);
        m_camera->setPicture(halves());
        // Holds the picture back until finishCapture(), so that the state between the press and
        // the picture's arrival can be checked.
        m_camera->setHoldCapture(true);
        c = chooser();
        QVERIFY(c->setupSession());
        QVERIFY(shown(c->previewWindow()));
        QCOMPARE(c->previewWindow()->parentWidget(), m_main);
        QVERIFY(c->previewWindow()->windowFlags() & Qt::Tool);
        // Each window is titled by what it is for, then the program.
        const QString program = TavrixManager::singletonInstance()->strAppName();
        QCOMPARE(c->previewWindow()->windowTitle(), CustomLocalizedString("ID_TAKE_PHOTO_LABEL") + QStringLiteral(" \u2013 ") + program);
        QCOMPARE(m_camera->record().started, 1);
        QTest::mouseClick(button(c->previewWindow(), "captureButton"), Qt::LeftButton);
        QVERIFY(!shown(c->previewWindow()));
        // The camera has to keep running after its window closes, because the picture is still on
        // its way. It stops once the picture is there.
        QVERIFY(m_camera->record().running);
        QVERIFY(m_camera->finishCapture());
        QVERIFY(shown(c->previewCrop()));
        QCOMPARE(c->previewCrop()->windowTitle(), CustomLocalizedString("ID_CROP_PHOTO_TITLE") + QStringLiteral(" \u2013 ") + program);
        QVERIFY(!m_camera->record().running);
        QCOMPARE(c->cropImageView()->image(), halves());
        QCOMPARE(c->tempCropImageView()->image(), halves());
        QCOMPARE(c->cropImageView()->geometry(), c->tempCropImageView()->geometry());
        // The first frame is 200 wide and centred: (400 - 200) / 2 = 100 on each side.
        QCOMPARE(c->cropImageView()->cropMarker().selectedRect(), QRectF(100, 100, 200, 200));
        QCOMPARE(c->cropImageView()->cropMarker().minSize(), QSizeF(100, 100));

        // The window may be deleted during the hand-over, so it is held by a pointer that then
        // turns null.
        const QPointer<QWidget> cropWindow = c->previewCrop();
        QPushButton *upload = button(cropWindow, "uploadButton");
        QTest::mouseClick(upload, Qt::LeftButton);
        // The button is disabled at once, not after the delay, so a second click can't start a
        // second crop.
        QVERIFY(!upload->isEnabled());
        QVERIFY(!c->cropImageView());
        QTest::mouseClick(upload, Qt::LeftButton); // disabled: nothing more
        // Stops one millisecond short of the delay: no image yet and the window still open. The
        // single step after it must then deliver.
        Scheduler::shared().advance(BrowseMedia_VC::CropDelayMs - 1);
        QVERIFY(m_delegate->images.isEmpty());
        QVERIFY(shown(cropWindow));
        Scheduler::shared().advance(1);
        QCOMPARE(m_delegate->images.size(), 1);
        const QImage crop = m_delegate->images.first();
        QCOMPARE(crop.size(), QSize(200, 200));
        // The middle of the picture: red on the left, blue on the right.
        QCOMPARE(QColor(crop.pixel(10, 100)), QColor(Qt::red));
        // The crop starts at x = 100 of the picture, so its columns 99 and 100 are the picture's
        // 199 and 200, the last red one and the first blue one. A shift by a single pixel would
        // fail here.
        QCOMPARE(QColor(crop.pixel(99, 100)), QColor(Qt::red));
        QCOMPARE(QColor(crop.pixel(100, 100)), QColor(Qt::blue));
        QCOMPARE(QColor(crop.pixel(190, 190)), QColor(Qt::blue));
        // The hand-over ends the chooser's work, so the shared instance is released and the crop
        // window closed with it.
        QVERIFY(!BrowseMedia_VC::hasSharedInstance());
        QVERIFY(!shown(cropWindow));
        // Gives any leftover scheduled work time to run; the image must not be delivered twice.
        Scheduler::shared().advance(1000);
        QCOMPARE(m_delegate->images.size(), 1);
    }

    // A picture from the open panel is decoded off the main thread and
    // cropped as it shows: a moved frame crops another part.
    void chosenPictureCropsWhatTheViewShows()
    {
        const QString path = m_files.filePath("halves.png");
        QVERIFY(halves().save(path));
        BrowseMedia_VC *c = chooser();
        c->openFinderToChooseFile(QStringLiteral("image"));
        QVERIFY(m_panel->answer(path));
        QTRY_VERIFY(shown(c->previewCrop()));
        QCOMPARE(c->tempCropImageView()->image().size(), QSize(400, 400));
        // Has to come before uploadImage(), which removes the crop view. The frame covers x = 0 to
        // 149, all within the red half.
        c->cropImageView()->cropMarker().setSelectedRect(QRectF(0, 0, 150, 150));
        c->uploadImage();
        Scheduler::shared().advance(BrowseMedia_VC::CropDelayMs);
        QCOMPARE(m_delegate->images.size(), 1);
        const QImage crop = m_delegate->images.first();
        QCOMPARE(crop.size(), QSize(150, 150));
        // The far corner of the crop. With the frame still at its first place, the crop would be
        // 200 by 200 and partly blue.
        QCOMPARE(QColor(crop.pixel(149, 149)), QColor(Qt::red));
    }

    void captureErrorGoesToTheDelegate()
    {
        m_camera->setMode(fake::Camera::Mode::Error);
        m_camera->setError(QStringLiteral("sensor busy"));
        BrowseMedia_VC *c = chooser();
        // Opening the session succeeds here, unlike with no device: the error comes only with the
        // capture itself.
        QVERIFY(c->setupSession());
        c->captureStillImage();
        QTRY_COMPARE(m_delegate->failures, QStringList{"sensor busy"});
        // After the error there is no crop window and the camera is stopped, but the chooser is
        // kept.
        QVERIFY(!c->previewCrop());
        QVERIFY(!m_camera->record().running);
        QVERIFY(BrowseMedia_VC::hasSharedInstance());
    }

    void cancelSkipsTheDelegate_data()
    {
        QTest::addColumn<bool>("inCrop");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("capture window") << false << false;
        QTest::newRow("crop window") << true << false;
        QTest::newRow("Escape in the capture window") << false << true;
        QTest::newRow("Escape in the crop window") << true << true;
    }

    void cancelSkipsTheDelegate()
    {
        QFETCH(bool, inCrop);
        QFETCH(bool, byEscape);
        // For the crop window the helper goes through a whole capture first. For the capture
        // window it is enough to open the session below.
        BrowseMedia_VC *c = inCrop ? cropping(halves()) : chooser();
        QVERIFY(c);
        if (!inCrop) {
            m_camera->setMode(fake::Camera::Mode::Picture);
            QVERIFY(c->setupSession());
        }
        // Another tool window of the main window is not the chooser's to close.
        auto *sheet = new QWidget(m_main, Qt::Tool);
        sheet->show();
        const QPointer<QWidget> window = inCrop ? c->previewCrop() : c->previewWindow();
        if (byEscape) {
            // A key press is meant for the active window, so the chooser's window is activated and
            // waited for first.
            QApplication::setActiveWindow(window);
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            QTest::mouseClick(button(window, "cancelButton"), Qt::LeftButton);
        }
        // Far beyond the crop delay, so an image that was scheduled in spite of the cancel would
        // have arrived by now.
        Scheduler::shared().advance(1000);
        drain();
        QVERIFY(!shown(window));
        QVERIFY(sheet->isVisible());
        QVERIFY(!m_camera->record().running);
        QVERIFY(m_delegate->images.isEmpty());
        QVERIFY(!BrowseMedia_VC::hasSharedInstance());
    }

    // A released chooser hands over a crop already under way, and a gone
    // delegate receives nothing.
    void handOverSurvivesAReleaseButNotTheDelegate()
    {
        BrowseMedia_VC *c = cropping(halves());
        QVERIFY(c);
        QPointer<BrowseMedia_VC> guard(c);
        c->uploadImage();
        BrowseMedia_VC::releaseSharedInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Still alive although released and with the deferred deletions run: the crop under way
        // keeps the chooser until the delay is over.
        QVERIFY(!guard.isNull());
        // Destroyed before the delay ends, so the chooser must notice that its delegate is gone
        // instead of calling through the old pointer.
        m_delegate.reset();
        Scheduler::shared().advance(BrowseMedia_VC::CropDelayMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With the crop finished nothing keeps the chooser any longer, so it is deleted even
        // though nobody received the image.
        QVERIFY(guard.isNull());
        m_delegate = std::make_unique<RecordingDelegate>();
    }
};

// The include after it brings in the moc output, which classes with Q_OBJECT need when they are
// defined in a .cpp file.
TAVRIX_TEST(MediaChooserTest)
#include "MediaChooserTest.moc"
