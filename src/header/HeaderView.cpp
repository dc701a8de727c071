/*
 * Builds the header bar from the option records, keeps its views placed and its badges current,
 * and takes a newly chosen profile picture as far as the upload queue. A record and its position
 * share an index, and the record's tag ties it to its view, its tap and its counter.
 * configureHeaderOptions creates a view for each record without looking for older ones;
 * updateHeaderBarOptions hides everything and shows again the views it can reuse. A chosen picture
 * goes from the media chooser to a file of its own and from there to the installed upload.
 */
#include "header/HeaderView.h"

#include "ui/FocusRing.h"

#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"

#include "app/AppDelegate.h"
#include "app/CountsSignal.h"
#include "app/TavrixManager.h"
#include "library/LibraryViewController.h"
#include "app/TXAlert.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "app/Utility.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QUuid>

#include <cmath>
#include <limits>

const QString HeaderView::UploadFilePrefix = QStringLiteral("ProfileImage_Upload");
const QString HeaderView::ProfileImageFileName = QStringLiteral("ProfileImage.png");

namespace {

// Shared by all headers in the process, so an installed function outlives any single bar.
Hook<void(QWidget *, std::function<void(const QImage &)>)> gMediaChooser("HeaderView media chooser");
Hook<void(const QString &)> gProfileImageUpload("HeaderView profile image upload");

} // namespace

HeaderView::HeaderView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("headerView"));
}

HeaderView::~HeaderView()
{
    qInfo().noquote() << "Dealloc";
}

void HeaderView::setMediaChooser(MediaChooser chooser)
{
    gMediaChooser.set(std::move(chooser));
}

void HeaderView::setProfileImageUpload(ProfileImageUpload upload)
{
    gProfileImageUpload.set(std::move(upload));
}

// ---- building ----

void HeaderView::configureHeaderOptions()
{
    // Runs before initializeData, whose records take their badge counts from the same manager.
    TavrixManager::singletonInstance()->initializeCurrentUpdatesCount();
    // Connected once only; a second connection would run updateCounters twice for each signal.
    if (!m_followsCounts) {
        m_followsCounts = true;
        connect(CountsSignal::shared(), &CountsSignal::updateNotificationCount, this,
                &HeaderView::updateCounters);
    }
    initializeData();
    addHeaderBarOptions();
}

void HeaderView::initializeData()
{
    m_optionsArray = HeaderOptions::build(HeaderOptions::current());
}

// One left edge per option, at the option's own index. A bar 1000.7 wide with widths 140, 60 and
// 65 gives 860, 800 and 735; a bar 150 wide gives 10, -50 and -115.
QList<int> HeaderView::slotPositions(const QVariantList &options, double barWidth)
{
    // From the right edge leftwards; the width is truncated to a whole number
    // first, and a bar too narrow gives negative positions.
    QList<int> positions;
    int x = int(std::trunc(barWidth));
    for (const QVariant &entry : options) {
        x -= entry.toMap().value(HeaderOption::Width).toInt();
        positions << x;
    }
    return positions;
}

void HeaderView::addHeaderBarOptions()
{
    const QList<int> positions = slotPositions(m_optionsArray, width());
    for (qsizetype i = 0; i < m_optionsArray.size(); ++i) {
        const QVariantMap record = m_optionsArray[i].toMap();
        const int x = positions[i];
        // The profile box is a class of its own; all other options share CustomHeaderButton.
        if (record.value(HeaderOption::Element).toString() == u"Header_Profile")
            createCustomHeaderProfileBox(x, record);
        else
            createCustomHeaderOption(x, record);
    }
}

void HeaderView::updateHeaderBarOptions()
{
    // The option the keyboard is on keeps it across the rebuild (hiding it
    // would pass the focus on to its neighbour).
    QPointer<QWidget> focused = window()->focusWidget();
    // Focus outside the header is not disturbed by the rebuild and must not be pulled in.
    if (focused && !isAncestorOf(focused))
        focused = nullptr;
    // Read before the hiding below, which can move the focus and the ring with it.
    const bool ringed = focused && FocusRing::ringedWidget() == focused;
    // Views are hidden, not deleted. One whose option has gone stays hidden and is found by its
    // tag if the option returns.
    const auto children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        child->hide();
    initializeData();
    const QList<int> positions = slotPositions(m_optionsArray, width());
    for (qsizetype i = 0; i < m_optionsArray.size(); ++i) {
        const QVariantMap record = m_optionsArray[i].toMap();
        const int x = positions[i];
        if (record.value(HeaderOption::Element).toString() == u"Header_Profile") {
            if (m_headerProfileBox)
                placeView(m_headerProfileBox, x, record);
            else
                createCustomHeaderProfileBox(x, record);
            continue;
        }
        // A view shown before comes back as it was: title, icons and badge.
        if (QWidget *existing = Utility::viewWithAccessibilityIndex(record.value(HeaderOption::Tag).toLongLong(), this);
            existing && existing != m_headerProfileBox)
            placeView(existing, x, record);
        else
            createCustomHeaderOption(x, record);
    }
    // The option may be missing from the new list or turned off, and then the focus is left where
    // it went. The Tab reason stands for focus that had its ring, the other for focus without one.
    if (focused && focused->isVisible() && focused->isEnabled() && !focused->hasFocus())
        focused->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void HeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The box comes from the first record, so without it nothing has been built yet.
    if (!m_headerProfileBox)
        return;
    const QList<int> positions = slotPositions(m_optionsArray, width());
    for (qsizetype i = 0; i < m_optionsArray.size(); ++i) {
        const QVariantMap record = m_optionsArray[i].toMap();
        const qint64 tag = record.value(HeaderOption::Tag).toLongLong();
        // headerButton finds only CustomHeaderButton children, so the profile box is picked by its
        // tag here.
        QWidget *view = tag == HeaderOption::TagProfile ? static_cast<QWidget *>(m_headerProfileBox) : headerButton(tag);
        // Moves the view without showing it, unlike placeView, so a hidden option stays hidden.
        if (view)
            view->setGeometry(positions[i], 0, record.value(HeaderOption::Width).toInt(), height());
    }
}

void HeaderView::placeView(QWidget *view, int x, const QVariantMap &data)
{
    view->setGeometry(x, 0, data.value(HeaderOption::Width).toInt(), height());
    view->show();
}

CustomHeaderProfileBox *HeaderView::createCustomHeaderProfileBox(int x, const QVariantMap &data)
{
    auto *box = new CustomHeaderProfileBox(QRect(x, 0, data.value(HeaderOption::Width).toInt(), height()), this);
    m_headerProfileBox = box;
    // The index identifies the view within the bar; the tag set on the name button further down
    // selects the action of a tap. Both carry the record's tag.
    Custom::setAccessibilityIndex(box, data.value(HeaderOption::Tag).toLongLong());

    ProfilePictureButton *picture = box->btnProfilePic;
    const QRect designed = picture->geometry();
    // The designed 40 by 36 becomes 40 by 40, since an uneven frame would give an ellipse.
    const int side = std::max(designed.width(), designed.height());
    picture->setGeometry(designed.x(), designed.y(), side, side);
    // The picture leads to the media chooser, while the name goes through menuOptionsButtonPressed
    // and opens the main menu.
    connect(picture, &QPushButton::clicked, this, [this] { profilePicButtonPressed(); });

    Custom::setTag(box->btnUsername, data.value(HeaderOption::Tag).toLongLong());
    // Turns null if the button is deleted, which menuOptionsButtonPressed tests for before it
    // reads the tag.
    QPointer<QPushButton> name = box->btnUsername;
    connect(box->btnUsername, &QPushButton::clicked, this, [this, name] { menuOptionsButtonPressed(name); });

    // The button clips its picture to the circle itself, with smooth edges.
    Utility::makeViewBoundsCircular(picture);
    picture->clearMask();
    picture->setPicture(getProfileImage());
    box->show();
    return box;
}

CustomHeaderButton *HeaderView::createCustomHeaderOption(int x, const QVariantMap &data)
{
    auto *button = new CustomHeaderButton(QRect(x, 0, data.value(HeaderOption::Width).toInt(), height()), this);
    // The view keeps its own copy, from which it later picks its normal or selected icon.
    button->setDictInfo(data);
    const qint64 tag = data.value(HeaderOption::Tag).toLongLong();
    Custom::setAccessibilityIndex(button, tag);

    button->labelHeaderButtonTitle->setText(data.value(HeaderOption::Title).toString());
    // The button lies over its picture and title: it speaks the title.
    button->btnHeaderButtonAction->setAccessibleName(button->labelHeaderButtonTitle->text());
    button->imageViewHeaderButton->setPixmap(CustomHeaderButton::imageNamed(data.value(HeaderOption::Image).toString()));
    button->imageViewBackground->setPixmap(CustomHeaderButton::imageNamed(data.value(HeaderOption::BGImage).toString()));

    Custom::setTag(button->btnHeaderButtonAction, tag);
    QPointer<QPushButton> action = button->btnHeaderButtonAction;
    connect(button->btnHeaderButtonAction, &QPushButton::clicked, this, [this, action] { menuOptionsButtonPressed(action); });

    // The spin turns the background image about its own centre.
    if (tag == HeaderOption::TagSync)
        m_syncImageView = button->imageViewBackground;

    button->setBadgeCount(data.value(HeaderOption::BadgeCount).toString());
    button->themeCustomizations();
    button->show();
    return button;
}

CustomHeaderProfileBox *HeaderView::headerProfileBox() const
{
    return m_headerProfileBox;
}

QLabel *HeaderView::syncImageView() const
{
    return m_syncImageView;
}

// Searches hidden buttons too and returns null for a tag without one, the profile's included.
CustomHeaderButton *HeaderView::headerButton(qint64 tag) const
{
    const auto buttons = findChildren<CustomHeaderButton *>(Qt::FindDirectChildrenOnly);
    for (CustomHeaderButton *button : buttons) {
        if (Custom::accessibilityIndex(button) == tag)
            return button;
    }
    return nullptr;
}

// Refreshes the badges in place, without new records. Hidden buttons are included, so an option
// shown again later has its current count. For the assessment tag the key is
// "unAttemptedAssessmentCount", and a count of "0" becomes an empty text that hides the badge; a
// tag without a counter gets the empty text directly.
void HeaderView::updateCounters()
{
    const auto buttons = findChildren<CustomHeaderButton *>(Qt::FindDirectChildrenOnly);
    for (CustomHeaderButton *button : buttons) {
        const QVariantMap counters = TavrixManager::singletonInstance()->dicCurrentUpdatesCountData();
        const QString key = HeaderOptions::counterForTag(Custom::accessibilityIndex(button));
        button->setBadgeCount(key.isEmpty() ? QString() : HeaderOptions::badgeCount(counters, key));
        button->update();
    }
}

// ---- sync spin ----

void HeaderView::startSyncAnimation()
{
    // Set even when there is no sync image, so the flag tells that a spin was asked for, not that
    // one is visible.
    m_isSyncViewAnimating = true;
    // The infinite last argument leaves the end of the spin to stopSyncAnimation.
    if (m_syncImageView)
        Utility::runSpinAnimationOnView(m_syncImageView, 5.0, 1.0, std::numeric_limits<float>::infinity());
}

void HeaderView::stopSyncAnimation()
{
    m_isSyncViewAnimating = false;
    if (m_syncImageView)
        Utility::removeAnimationOnView(m_syncImageView);
}

// ---- profile picture ----

QPixmap HeaderView::getProfileImage()
{
    const QString path = TavrixManager::singletonInstance()->dataDownloadPath() + u'/' + ProfileImageFileName;
    // The default stands in only for a missing file. One that cannot be decoded gives a null
    // pixmap, and the button then shows its plain fill.
    if (QFile::exists(path))
        return QPixmap(path);
    return CustomHeaderButton::imageNamed(QStringLiteral("default_profile"));
}

// Reads the file again, so it has to be called after the stored picture changes.
void HeaderView::showProfileImage()
{
    if (m_headerProfileBox)
        m_headerProfileBox->btnProfilePic->setPicture(getProfileImage());
}

void HeaderView::profilePicButtonPressed()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (auto *library = stack.isEmpty() ? nullptr : qobject_cast<LibraryViewController *>(stack.last()))
        Custom::customizedResignFirstResponder(library->searchFieldLibraryProducts);
    // Tested before the chooser opens, because the picture chosen there is meant for an upload.
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    if (!m_headerProfileBox)
        return;
    // The chooser may answer after the header has been deleted; the answer is then dropped.
    QPointer<HeaderView> self(this);
    gMediaChooser(m_headerProfileBox->btnProfilePic, [self](const QImage &image) {
        if (self)
            self->captureManagerToCaptureImage(image);
    });
}

// Leaves the picture on display as it is: the choice is stored under the upload prefix, while
// getProfileImage reads ProfileImageFileName. The name ends in 32 hex digits without braces or
// dashes, as in ProfileImage_Upload_ followed by the digits and ".png".
void HeaderView::captureManagerToCaptureImage(const QImage &image)
{
    // Each picture waits under a name of its own, so an upload still running
    // never takes (or loses) a later choice.
    const QString path = TavrixManager::singletonInstance()->dataDownloadPath() + u'/' + UploadFilePrefix + u'_'
                         + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".png");
    // Encoded in memory first, so that the number of bytes written can be checked against the
    // whole.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Writes to a temporary file that takes the final name only on commit, so a half-written
    // picture never appears under the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        qWarning().noquote() << "Could not write the chosen profile picture";

    // Taken now and captured by value: an upload installed later does not affect this job. The job
    // holds no pointer to the header and can run after the bar is gone.
    const ProfileImageUpload upload = gProfileImageUpload.get();
    TavrixManager::singletonInstance()->operationsQueue().async([upload, path] {
        if (upload)
            upload(path);
        else
            qWarning().noquote() << "No profile picture upload is installed";
    });
}
