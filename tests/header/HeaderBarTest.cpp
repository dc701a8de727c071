/*
 * Drives a real header bar inside a host screen and checks what a user would see: slot geometry,
 * badges, profile name and picture, uploads and the sync spin. Cases first set user type, switches
 * and counters, then call showHost(), because the bar builds its options from that state when it
 * is configured. Later changes reach the bar through updateHeaderBarOptions() for options or
 * through setCounts() for badges. The upload and media chooser hooks belong to the HeaderView
 * class rather than to one bar, so they outlive a case unless they are cleared.
 */
#include "HeaderFixture.h"
#include "TestMain.h"

#include "ui/ViewCustom.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <future>
#include <mutex>

using namespace headertest;

namespace {

// Makes the smallest records that slotPositions() needs here, an element name and a width, so the
// position arithmetic is tested without fonts or translations. A name missing from the table gets
// width 0, the default of QHash::value().
QVariantList optionsOf(const QStringList &elements)
{
    const QHash<QString, int> widths{{"Header_Profile", 140}, {"Header_Sync", 60}, {"Header_Notification", 80},
                                     {"Header_Library", 65}};
    QVariantList list;
    for (const QString &element : elements)
        list << QVariantMap{{HeaderOption::Element, element}, {HeaderOption::Width, widths.value(element)}};
    return list;
}

// Gives bare file names, not paths, so callers put the data folder in front. The prefix keeps
// ProfileImage.png, which lies in the same folder, out of the list as long as the two names
// differ.
QStringList waitingUploads()
{
    return QDir(store()->dataDownloadPath()).entryList({HeaderView::UploadFilePrefix + "*.png"}, QDir::Files);
}

} // namespace

// QObject has to stay the first base class, because moc requires it; the fixture is a plain class
// mixed in after it.
class HeaderBarTest : public QObject, public HeaderFixture
{
    Q_OBJECT

    // The width the header's option record gives the option's slot.
    static int slotWidthOf(HeaderView *header, qint64 tag)
    {
        for (const QVariant &option : header->optionsArray()) {
            if (option.toMap().value(HeaderOption::Tag).toLongLong() == tag)
                return option.toMap().value(HeaderOption::Width).toInt();
        }
        // A missing option gives -1, which no real slot has, so a check such as width >= 80 fails
        // instead of passing on a made-up zero.
        return -1;
    }

private slots:
    void initTestCase() { startHeaderCore(); }
    void init()
    {
        resetHeader();
        // The cases install lambdas that capture their own local variables by reference. Clearing
        // the hook here keeps a later case from calling one whose variables are gone.
        HeaderView::setProfileImageUpload({});
        // Files outlive a case. A leftover picture would replace the default one that
        // profilePictureFromTheDataFolder() expects first, and leftover uploads would spoil the
        // count of two waiting files.
        QFile::remove(store()->dataDownloadPath() + "/ProfileImage.png");
        for (const QString &name : waitingUploads())
            QFile::remove(store()->dataDownloadPath() + u'/' + name);
    }

    void slotsRunFromTheRightEdge_data()
    {
        QTest::addColumn<double>("barWidth");
        QTest::addColumn<QList<int>>("positions");
        // Each position is a slot's left edge, found by taking widths off the bar's right end:
        // 1000 - 140 = 860, - 60 = 800, - 80 = 720, - 65 = 655.
        QTest::newRow("1000") << 1000.0 << QList<int>{860, 800, 720, 655};
        // The fraction is dropped, not rounded: rounding to 1001 would move the first slot to 861.
        QTest::newRow("1000.9 truncated") << 1000.9 << QList<int>{860, 800, 720, 655};
        // Slots are neither squeezed nor clamped when space runs out: 300 - 140 - 60 - 80 - 65 =
        // -45, so the last one starts left of the bar.
        QTest::newRow("too narrow") << 300.0 << QList<int>{160, 100, 20, -45};
    }

    void slotsRunFromTheRightEdge()
    {
        QFETCH(double, barWidth);
        QFETCH(QList<int>, positions);
        const QVariantList options = optionsOf({"Header_Profile", "Header_Sync", "Header_Notification", "Header_Library"});
        QCOMPARE(HeaderView::slotPositions(options, barWidth), positions);
    }

    // The bar a learner with notifications sees, as laid out on screen.
    void barPlacesEveryViewInItsSlot()
    {
        // Switches and counters must be in place before showHost(), which configures the header;
        // set afterwards, the notification option would be missing until a rebuild.
        setFeatures({"NotificationsVisibilty"});
        setCounts({{"unReadNotificationCount", 4}});
        HostScreen *host = showHost();
        HeaderView *header = host->header;
        QCOMPARE(elements(header->optionsArray()),
                 (QStringList{"Header_Profile", "Header_Sync", "Header_Notification", "Header_Library"}));
        QVERIFY(header->headerProfileBox());
        // Right to left, each in its slot's width (a title wider than the
        // layout's slot widens it: "Notifications" here).
        const int notificationWidth = slotWidthOf(header, HeaderOption::TagNotification);
        // The exact width depends on the font, so it is read from the record and only its lower
        // bound is fixed. This also catches the -1 of a missing option.
        QVERIFY(notificationWidth >= 80);
        QCOMPARE(header->headerProfileBox()->geometry(), QRect(860, 0, 140, 70));
        QCOMPARE(header->headerButton(HeaderOption::TagSync)->geometry(), QRect(800, 0, 60, 70));
        QCOMPARE(header->headerButton(HeaderOption::TagNotification)->geometry(), QRect(800 - notificationWidth, 0, notificationWidth, 70));
        QCOMPARE(header->headerButton(HeaderOption::TagLibrary)->geometry(), QRect(800 - notificationWidth - 65, 0, 65, 70));

        CustomHeaderButton *notification = header->headerButton(HeaderOption::TagNotification);
        QCOMPARE(notification->labelHeaderButtonTitle->text(), QStringLiteral("Notifications"));
        QVERIFY(!notification->imageViewHeaderButton->pixmap().isNull());
        QVERIFY(notification->labelHeaderButtonBadge->isVisible());
        QCOMPARE(notification->labelHeaderButtonBadge->text(), QStringLiteral("4"));
        QVERIFY(!header->headerButton(HeaderOption::TagLibrary)->labelHeaderButtonBadge->isVisible());
        // The sync option's only picture is its background, the view that spins.
        CustomHeaderButton *sync = header->headerButton(HeaderOption::TagSync);
        QVERIFY(sync->imageViewHeaderButton->pixmap().isNull());
        QVERIFY(!sync->imageViewBackground->pixmap().isNull());
        QCOMPARE(header->syncImageView(), sync->imageViewBackground);
        QCOMPARE(Custom::tag(sync->btnHeaderButtonAction), 1);
        // The profile box is the first option and carries index 0, so accessibility order starts
        // at the right edge of the bar.
        QCOMPARE(Custom::accessibilityIndex(header->headerProfileBox()), 0);

        // A wider window keeps the options against the right edge.
        header->resize(1200, 70);
        QCOMPARE(header->headerProfileBox()->geometry(), QRect(1060, 0, 140, 70));
        QCOMPARE(header->headerButton(HeaderOption::TagLibrary)->geometry(), QRect(1000 - notificationWidth - 65, 0, 65, 70));
    }

    // A dropped option stays hidden; brought back, it is the same view with
    // its last badge, at its new place. A new option gets the new record's badge.
    void rebuildHidesAndShowsAgain()
    {
        setUserType("TEACHER");
        setFeatures({"TeacherNotificationsVisibilty", "GotoAdminVisibilty"});
        setCounts({{"unReadNotificationCount", 120}});
        HostScreen *host = showHost();
        HeaderView *header = host->header;
        // Guarded pointers turn null if a rebuild deletes the buttons, so the comparison further
        // down really proves that the same view came back.
        QPointer<CustomHeaderButton> notification = header->headerButton(HeaderOption::TagNotification);
        QPointer<CustomHeaderButton> admin = header->headerButton(HeaderOption::TagAdmin);
        QCOMPARE(notification->labelHeaderButtonBadge->text(), QStringLiteral("99+"));
        // The admin slot's left edge lies past profile (140), sync (60), the measured notification
        // slot and its own 60.
        QCOMPARE(admin->geometry().x(), 1000 - 140 - 60 - slotWidthOf(header, HeaderOption::TagNotification) - 60);

        setFeatures({"GotoAdminVisibilty"});
        header->updateHeaderBarOptions();
        QVERIFY(!notification->isVisible());
        // With the notification slot gone the admin button closes the gap and lands at 740.
        QCOMPARE(admin->geometry().x(), 1000 - 140 - 60 - 60);
        QVERIFY(admin->isVisible());

        setFeatures({"TeacherNotificationsVisibilty", "GotoAdminVisibilty"});
        // Emptying the stored counters leaves the rebuilt record without a count. The 99+ expected
        // below can then come only from the reused button, which keeps its old text.
        store()->setAppSetting("CurrentUpdatesCount", QVariant());
        header->updateHeaderBarOptions();
        QCOMPARE(header->headerButton(HeaderOption::TagNotification), notification.data());
        QVERIFY(notification->isVisible());
        const int notificationWidth = slotWidthOf(header, HeaderOption::TagNotification);
        QCOMPARE(notification->geometry(), QRect(800 - notificationWidth, 0, notificationWidth, 70));
        QCOMPARE(notification->labelHeaderButtonBadge->text(), QStringLiteral("99+"));
        // Sync, notification, admin and library make four. A rebuild that created a second button
        // in place of reusing the hidden one would raise the number.
        QCOMPARE(header->findChildren<CustomHeaderButton *>(Qt::FindDirectChildrenOnly).size(), 4);

        // The student's assignment option is new: made with its record's badge.
        setUserType("LEARNER");
        setFeatures({"AssignmentViewVisibilty"});
        setCounts({{"unSeenAssignmentCount", 2}});
        header->updateHeaderBarOptions();
        CustomHeaderButton *assignment = header->headerButton(HeaderOption::TagAssignment);
        QVERIFY(assignment && assignment->isVisible());
        // 1000 - 140 - 60 - 80 = 720: the assignment slot follows sync directly, since the
        // learner's notification switch is off.
        QCOMPARE(assignment->geometry().x(), 720);
        QCOMPARE(assignment->labelHeaderButtonBadge->text(), QStringLiteral("2"));
        QVERIFY(!notification->isVisible() && !admin->isVisible());
        QVERIFY(header->headerProfileBox()->isVisible());
    }

    // Counter updates reach every badge, hidden buttons too; the others stay empty.
    void counterUpdatesReachEveryButton()
    {
        setFeatures({"NotificationsVisibilty", "AssessmentVisibilty", "AssignmentViewVisibilty"});
        HostScreen *host = showHost();
        HeaderView *header = host->header;
        // The three buttons are created while their switches are on and then hidden by this
        // rebuild, which sets up the hidden receivers the case needs.
        setFeatures({});
        header->updateHeaderBarOptions();
        CustomHeaderButton *assessment = header->headerButton(HeaderOption::TagAssessment);
        QVERIFY(!assessment->isVisible());

        // Counters may arrive as text or as numbers. Here 100 is capped to 99+, and 0 leaves the
        // badge hidden with empty text.
        setCounts({{"unReadNotificationCount", "7"}, {"unAttemptedAssessmentCount", 100}, {"unSeenAssignmentCount", 0}});
        QCOMPARE(header->headerButton(HeaderOption::TagNotification)->labelHeaderButtonBadge->text(), QStringLiteral("7"));
        QCOMPARE(assessment->labelHeaderButtonBadge->text(), QStringLiteral("99+"));
        // The question is isHidden(), not isVisible(): inside a hidden button isVisible() is false
        // for every child, even for a badge that was told to show.
        QVERIFY(!assessment->labelHeaderButtonBadge->isHidden());
        CustomHeaderButton *assignment = header->headerButton(HeaderOption::TagAssignment);
        QVERIFY(assignment->labelHeaderButtonBadge->isHidden());
        QCOMPARE(assignment->labelHeaderButtonBadge->text(), QString());
        for (qint64 tag : {HeaderOption::TagSync, HeaderOption::TagLibrary})
            QVERIFY(header->headerButton(tag)->labelHeaderButtonBadge->isHidden());

        // The text "null" counts as no value, so a badge already showing 99+ must be hidden and
        // emptied again.
        setCounts({{"unAttemptedAssessmentCount", "null"}});
        QVERIFY(assessment->labelHeaderButtonBadge->isHidden());
        QCOMPARE(assessment->labelHeaderButtonBadge->text(), QString());

        // A bar that is gone no longer observes.
        delete host;
        // Nothing is compared here. The case passes by getting through the update, which would
        // fail if it still reached the deleted bar.
        setCounts({{"unReadNotificationCount", 1}});
    }

    void profileBoxShowsNameAndSquarePicture()
    {
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_FIRST_NAME"), "Ada");
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_LAST_NAME"), "Brook");
        HostScreen *host = showHost();
        CustomHeaderProfileBox *box = host->header->headerProfileBox();
        QCOMPARE(box->userName(), QStringLiteral("Ada Brook"));
        QCOMPARE(box->btnUsername->text(), QStringLiteral("Ada Brook"));
        QCOMPARE(Custom::tag(box->btnUsername), 0);
        const QRect designed = CustomHeaderProfileBox::PictureFrame;
        QCOMPARE(designed.size(), QSize(40, 36));
        // The button keeps the designed top left corner but grows from 40 × 36 to 40 × 40. A
        // radius of 20, half the side, then makes the picture round.
        QCOMPARE(box->btnProfilePic->geometry(), QRect(designed.topLeft(), QSize(40, 40)));
        QCOMPARE(Custom::cornerRadius(box->btnProfilePic), 20.0);
    }

    void profilePictureFromTheDataFolder()
    {
        const QString path = store()->dataDownloadPath() + "/ProfileImage.png";
        const QImage fallback = CustomHeaderButton::imageNamed("default_profile").toImage();
        QVERIFY(!fallback.isNull());
        // init() has removed the picture file, so this is the missing-file path, which falls back
        // to the default picture.
        QCOMPARE(HeaderView::getProfileImage().toImage(), fallback);

        HostScreen *host = showHost();
        ProfilePictureButton *picture = host->header->headerProfileBox()->btnProfilePic;
        QCOMPARE(picture->picture().toImage(), fallback);

        QImage mine(30, 30, QImage::Format_ARGB32);
        mine.fill(QColor(200, 40, 40));
        QVERIFY(mine.save(path, "PNG"));
        host->header->showProfileImage();
        QCOMPARE(picture->picture().toImage().pixelColor(5, 5), QColor(200, 40, 40));

        // An unreadable file is not treated like a missing one: the file exists, so no fallback is
        // used and the picture ends up null.
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a picture");
        broken.close();
        host->header->showProfileImage();
        QVERIFY(picture->picture().isNull());
    }

    // Each choice waits under its own name and its own upload takes exactly
    // that file, also while an earlier upload still runs.
    void eachChosenPictureIsUploadedFromItsOwnFile()
    {
        QStringList uploaded;
        QList<QByteArray> bytes;
        std::mutex mutex;
        // The upload runs on the operations queue, so the mutex guards the lists. The bytes are
        // read during the call, which leaves the later checks independent of how long the file
        // stays on disk.
        HeaderView::setProfileImageUpload([&](const QString &path) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            std::lock_guard lock(mutex);
            uploaded << path;
            bytes << file.readAll();
        });
        HostScreen *host = showHost();
        QImage first(8, 8, QImage::Format_ARGB32);
        first.fill(Qt::red);
        QImage second(8, 8, QImage::Format_ARGB32);
        second.fill(Qt::blue);
        // Hold the operations queue so both are chosen before either uploads.
        std::promise<void> release;
        // A shared future can be copied along with the lambda, while a plain std::future can only
        // be moved. The task blocks the queue until the promise is set.
        store()->operationsQueue().async([future = release.get_future().share()] { future.wait(); });
        host->header->captureManagerToCaptureImage(first);
        host->header->captureManagerToCaptureImage(second);
        // Two files prove that the second choice did not overwrite the first while both uploads
        // were held back.
        QCOMPARE(waitingUploads().size(), 2);
        release.set_value();
        drain();

        QCOMPARE(uploaded.size(), 2);
        QVERIFY(uploaded[0] != uploaded[1]);
        for (const QString &path : uploaded) {
            QVERIFY(path.startsWith(store()->dataDownloadPath() + u'/' + HeaderView::UploadFilePrefix));
            QVERIFY(path.endsWith(".png"));
        }
        // Uploads run in the order of choice, so red comes first. If both had read one shared
        // file, the two colours would be the same.
        QCOMPARE(QImage::fromData(bytes[0]).pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(QImage::fromData(bytes[1]).pixelColor(1, 1), QColor(Qt::blue));
    }

    void pictureClickOpensTheChooserOnlyOnline()
    {
        QList<QPointer<QWidget>> anchors;
        std::function<void(const QImage &)> deliver;
        // Stands in for the real chooser: it opens nothing and keeps the delivery callback, so the
        // case decides when a picture arrives, even after the bar is deleted.
        HeaderView::setMediaChooser([&](QWidget *anchor, std::function<void(const QImage &)> delivery) {
            anchors << anchor;
            deliver = std::move(delivery);
        });
        QStringList uploaded;
        HeaderView::setProfileImageUpload([&](const QString &path) { uploaded << path; });
        HostScreen *host = showHost();
        ProfilePictureButton *picture = host->header->headerProfileBox()->btnProfilePic;

        // Offline, the click must end in one alert and never reach the chooser. resetHeader() made
        // the alert presenter anew, so its count started at zero.
        reachability.setOnline(false);
        QTest::mouseClick(picture, Qt::LeftButton);
        drain();
        QCOMPARE(anchors.size(), 0);
        QCOMPARE(alerts->count(), 1);

        reachability.setOnline(true);
        QTest::mouseClick(picture, Qt::LeftButton);
        QCOMPARE(anchors.size(), 1);
        QCOMPARE(anchors.first().data(), picture);
        QImage chosen(4, 4, QImage::Format_ARGB32);
        chosen.fill(Qt::green);
        deliver(chosen);
        drain();
        QCOMPARE(uploaded.size(), 1);

        // A delivery after the bar went changes nothing.
        delete host;
        // The callback outlives the bar it was made for, so it has to notice that the bar is gone;
        // the upload count staying at 1 shows it did nothing.
        deliver(chosen);
        drain();
        QCOMPARE(uploaded.size(), 1);
        // init() does not clear this hook, and the lambda refers to local variables of this case,
        // so it must be removed here.
        HeaderView::setMediaChooser({});
    }

    void syncSpinFollowsStartAndStop()
    {
        // This bar was never configured, so it has no options yet. The animation state has to be
        // kept by the header itself and work without a sync button.
        HeaderView before;
        before.startSyncAnimation();
        QVERIFY(before.isSyncViewAnimating());
        before.stopSyncAnimation();
        QVERIFY(!before.isSyncViewAnimating());

        HostScreen *host = showHost();
        HeaderView *header = host->header;
        header->startSyncAnimation();
        QVERIFY(header->isSyncViewAnimating());
        QVERIFY(header->syncImageView()->graphicsEffect());
        header->stopSyncAnimation();
        QVERIFY(!header->isSyncViewAnimating());
        // The animating flag drops at once, but the effect may be removed only when the event loop
        // runs, hence the retrying check.
        QTRY_VERIFY(!header->syncImageView()->graphicsEffect());
    }
};

TAVRIX_TEST(HeaderBarTest)
#include "HeaderBarTest.moc"
