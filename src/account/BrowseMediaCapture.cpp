// The chooser's camera and crop windows.
#include "account/BrowseMedia_VC.h"

#include "account/CaptureManagerDelegate.h"
#include "account/CropImageView.h"
#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/CameraCapture.h"
#include "app/TXAlert.h"
#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "util/Scheduler.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// `key` is read as Latin-1, so it must be the plain ASCII name of a string, not the text to show.
QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// A tool window of the main window: it moves with it and stays above it.
// Titled by what it is for: a screen reader names a window by its title.
QWidget *makeToolWindow(const QString &objectName, const char *titleKey)
{
    // The main window is the parent, so Qt deletes the tool window with it if nothing deletes it
    // sooner.
    auto *window = new QWidget(AppDelegate::sharedDelegate()->mainWindow(), Qt::Tool);
    window->setObjectName(objectName);
    window->setWindowTitle(text(titleKey) + QStringLiteral(" \u2013 ") + TavrixManager::singletonInstance()->strAppName());
    window->setAttribute(Qt::WA_StyledBackground);
    // The selector is the object name set above, which keeps the white on the window itself: its
    // labels, buttons and inner views don't inherit it.
    window->setStyleSheet(QStringLiteral("#%1 { background: white; }").arg(objectName));
    return window;
}

// The width is a minimum: short labels give buttons of equal width, and a longer translation can
// still widen its button.
QPushButton *makeButton(const char *key, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text(key), parent);
    button->setObjectName(objectName);
    button->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 13));
    button->setMinimumWidth(96);
    return button;
}

// Cancel and the window's action (the default button), right-aligned under
// the window's content; cancel serves either window.
QPushButton *addButtons(QVBoxLayout *layout, BrowseMedia_VC *chooser, const char *actionKey, const QString &actionName,
                        void (BrowseMedia_VC::*action)())
{
    // The layout must already be installed on its window, since the buttons and the shortcut take
    // that window as their parent.
    QWidget *window = layout->parentWidget();
    auto *cancel = makeButton("ID_CANCEL_TITLE", QStringLiteral("cancelButton"), window);
    auto *button = makeButton(actionKey, actionName, window);
    button->setDefault(true);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(button);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, chooser, &BrowseMedia_VC::cancelStillImage);
    // Escape is Cancel: a tool window is no screen of the controller stack.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, cancel, &QPushButton::click);
    QObject::connect(button, &QPushButton::clicked, chooser, action);
    return button;
}

// Size the window first: its own centre is subtracted from the main window's. With the main
// window's centre at (599, 449) and a 500 by 440 window, whose centre is (249, 219), the top left
// corner lands at (350, 230).
void showAbove(QWidget *window)
{
    if (QWidget *main = AppDelegate::sharedDelegate()->mainWindow())
        window->move(main->geometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// Opens the preview window on a new camera session. False means that no camera with a video input
// was found; the user has then been alerted, and any earlier session and window are left as they
// were.
bool BrowseMedia_VC::setupSession()
{
    std::unique_ptr<CameraCapture> camera = CameraCapture::make();
    if (!camera || !camera->hasVideoInput()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), text("ID_CAMERA_ERROR_MSG"),
                              text("ID_ALERT_BUTTON_TITLE_OK"), QString(), nullptr);
        return false;
    }
    // The old session stops before its preview widget is deleted with the window, and before the
    // new camera takes its place in m_session.
    stopSession();
    delete m_previewWindow;
    m_session = std::move(camera);

    QWidget *window = makeToolWindow(QStringLiteral("VideoPreviewWindow"), "ID_TAKE_PHOTO_LABEL");
    auto *layout = new QVBoxLayout(window);
    auto *preview = new QWidget(window);
    preview->setObjectName(QStringLiteral("videoPreviewView"));
    preview->setFixedSize(480, 360);
    preview->setAttribute(Qt::WA_StyledBackground);
    preview->setStyleSheet(QStringLiteral("#videoPreviewView { background: black; }"));
    layout->addWidget(preview);
    m_capture = addButtons(layout, this, "ID_CAPTURE_TEXT", QStringLiteral("captureButton"), &BrowseMedia_VC::captureStillImage);
    m_previewWindow = window;
    m_videoPreviewView = preview;

    if (!m_session->start(preview))
        qWarning() << "The camera session did not start";
    // The layout is complete only now, and showAbove centres by the final size.
    window->adjustSize();
    showAbove(window);
    return true;
}

void BrowseMedia_VC::captureStillImage()
{
    // Hidden, not deleted: the preview widget given to the session's start lives in this window,
    // and the session is still needed for the still.
    if (m_previewWindow)
        m_previewWindow->hide();
    if (!m_session)
        return;
    // The picture comes through a callback, by which time the chooser may be gone; the guarded
    // pointer then reads null.
    QPointer<BrowseMedia_VC> self(this);
    m_session->captureStill([self](const QImage &picture, const QString &error) {
        // A chooser released meanwhile was cancelled: nothing more opens.
        if (!self || self->m_released)
            return;
        // One still is enough, so the camera stops whether or not the capture gave a picture.
        self->stopSession();
        if (picture.isNull()) {
            qWarning().noquote() << "The still capture failed:" << error;
            if (CaptureManagerDelegate *target = self->delegate())
                target->captureManagerdidFailWithError(error);
            return;
        }
        self->showCropWindow(picture);
    });
}

// Builds the crop window with the same picture in two stacked views: the upper one carries the
// frame the user moves, the lower one is what handOverCrop grabs from.
void BrowseMedia_VC::showCropWindow(const QImage &picture)
{
    // A crop window from an earlier capture goes, together with its views and buttons.
    delete m_previewCrop;
    QWidget *window = makeToolWindow(QStringLiteral("CropWindow"), "ID_CROP_PHOTO_TITLE");
    auto *layout = new QVBoxLayout(window);
    auto *area = new QWidget(window);
    area->setFixedSize(CropViewSide, CropViewSide);
    area->setAttribute(Qt::WA_StyledBackground);
    area->setStyleSheet(QStringLiteral("background: #f2f2f2;"));
    // The plain view under the crop view, both over the whole area.
    m_tempCropImageView = new PlainImageView(area);
    m_tempCropImageView->setObjectName(QStringLiteral("tempCropImageView"));
    m_tempCropImageView->setGeometry(area->rect());
    m_tempCropImageView->setImage(picture);
    m_cropImageView = new CropImageView(area);
    m_cropImageView->setObjectName(QStringLiteral("cropImageView"));
    m_cropImageView->setGeometry(area->rect());
    m_cropImageView->setImage(picture);
    layout->addWidget(area);
    m_upload = addButtons(layout, this, "ID_UPLOAD_TEXT", QStringLiteral("uploadButton"), &BrowseMedia_VC::uploadImage);
    m_previewCrop = window;
    window->adjustSize();
    showAbove(window);
}

// Reads the selected frame, removes the crop view and leaves the cropping to handOverCrop after
// CropDelayMs. Without a button that is enabled and a plain view to grab, it releases the chooser
// with no picture handed over.
void BrowseMedia_VC::uploadImage()
{
    if (!m_upload || !m_upload->isEnabled() || !m_tempCropImageView) {
        releaseSharedInstance();
        return;
    }
    // A second click during the delay would otherwise schedule a second crop.
    m_upload->setEnabled(false);
    QRectF selection;
    if (m_cropImageView) {
        // The selection is copied out first, because the marker is reached through the view
        // deleted below.
        selection = m_cropImageView->cropMarker().selectedRect();
        // The plain picture shows alone, without the frame, until the crop.
        delete m_cropImageView;
    }
    // Ended in the callback after the hand-over, so the pending work spans both the delay and the
    // crop.
    beginPendingWork();
    QPointer<BrowseMedia_VC> self(this);
    Scheduler::shared().after(CropDelayMs, [self, selection] {
        if (!self)
            return;
        self->handOverCrop(selection);
        self->endPendingWork();
    });
}

// Passes the chosen part of the picture to the delegate, then releases the chooser. Without a
// plain view the delegate gets a null image.
void BrowseMedia_VC::handOverCrop(const QRectF &selection)
{
    QImage cropped;
    if (m_tempCropImageView) {
        const QRect area = Geometry::toQt(selection, m_tempCropImageView->height()).toRect();
        // This renders the view as displayed, so the result has the resolution of the area on
        // screen, not that of the camera's picture.
        cropped = m_tempCropImageView->grab(area).toImage();
    }
    if (m_previewCrop)
        m_previewCrop->hide();
    if (CaptureManagerDelegate *target = delegate())
        target->captureManagerToCaptureImage(cropped);
    // Last, so that the delegate is called before the chooser is released.
    releaseSharedInstance();
}

// Reached from either window; from the crop window the session has already been stopped, and is
// simply stopped again.
void BrowseMedia_VC::cancelStillImage()
{
    stopSession();
    releaseSharedInstance();
}

// Only hides them. Either pointer may be null, as when the chooser was cancelled before a crop
// window existed.
void BrowseMedia_VC::closeWindows()
{
    for (QWidget *window : {m_previewWindow.data(), m_previewCrop.data()}) {
        if (window)
            window->hide();
    }
}

// The session object stays in m_session after stopping, until setupSession replaces it.
void BrowseMedia_VC::stopSession()
{
    if (m_session)
        m_session->stop();
}
