#pragma once

#include "account/CropImageView.h"
#include "platform/CameraCapture.h"
#include "ui/ViewController.h"

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <memory>

class CaptureManagerDelegate;
class QListWidget;

// The picture and file chooser: a list of two options (take a photo, choose
// a picture file), the open panel of each file kind, and the camera and crop
// windows. One shared instance; callers set the delegate (and, for reader
// attachments, the reply function) before each use. Main thread only.
//
// The camera and crop windows are tool windows of the main window. The
// crop is taken from what the plain picture view shows inside the frame.
class BrowseMedia_VC : public ViewController
{
    Q_OBJECT

public:
    enum MediaType : quint64 { Photo = 0, Video = 1 };

    static constexpr int RowHeight = 35;
    static constexpr int CropDelayMs = 200;
    static constexpr int CropViewSide = 400;

    static BrowseMedia_VC *sharedInstance();
    static bool hasSharedInstance();
    // Closes the chooser's windows, stops its camera and drops the shared
    // chooser. Work still pending (an open panel, a crop being handed over)
    // finishes first.
    static void releaseSharedInstance();

    // The allowed extensions of a file kind ("image", "video", "audio",
    // "doc", "collaboration"; any letter case), in the panel's order; empty
    // for any other kind.
    static QStringList allowedExtensions(const QString &fileType);

    CaptureManagerDelegate *delegate() const;
    void setDelegate(CaptureManagerDelegate *delegate);
    QString responseFunction() const { return m_responseFunction; }
    void setResponseFunction(const QString &name) { m_responseFunction = name; }
    quint64 mediaType() const { return m_mediaType; }
    void setMediaType(quint64 type) { m_mediaType = type; } // before the view loads
    quint64 attachmentSource() const { return m_attachmentSource; }
    void setAttachmentSource(quint64 source) { m_attachmentSource = source; }
    QStringList arrOptionMenuTitle() const { return m_arrOptionMenuTitle; }

    // Shows the open panel of a kind; the chosen file goes to the delegate.
    void openFinderToChooseFile(const QString &fileType);

    // ---- camera and crop ----
    // Opens the capture window; false (after the camera alert) without a camera.
    bool setupSession();
    void captureStillImage();
    void uploadImage();
    void cancelStillImage();

    QWidget *previewWindow() const { return m_previewWindow; }
    QWidget *previewCrop() const { return m_previewCrop; }
    CropImageView *cropImageView() const { return m_cropImageView; }
    PlainImageView *tempCropImageView() const { return m_tempCropImageView; }
    QPushButton *otlBrowseMediaCapture() const { return m_capture; }
    QPushButton *otlBrowseMediaUpload() const { return m_upload; }
    QListWidget *browseMediaTableView() const { return m_table; }
    // Gives the options the keyboard focus, on the first one, nothing chosen:
    // the arrows move among them and Return or Space chooses, as a click does.
    void focusOptions();

    ~BrowseMedia_VC() override;

signals:
    // A row was chosen: whatever shows the list (the popover) closes.
    void optionChosen();

protected:
    void viewDidLoad() override;

private:
    BrowseMedia_VC();

    void tableViewSelectionDidChange();
    void panelEnded(const QString &fileType, const QString &path);
    void showCropWindow(const QImage &picture);
    void handOverCrop(const QRectF &selection);
    void closeWindows();
    void stopSession();
    // Keeps the chooser until pending work has run, also after its release.
    void beginPendingWork() { ++m_pendingWork; }
    void endPendingWork();

    QPointer<QObject> m_delegateObject; // set when the delegate is a QObject
    bool m_delegateIsObject = false;
    CaptureManagerDelegate *m_delegate = nullptr;
    QString m_responseFunction;
    quint64 m_mediaType = Photo;
    quint64 m_attachmentSource = 0;
    QStringList m_arrOptionMenuTitle;
    QListWidget *m_table = nullptr;

    std::unique_ptr<CameraCapture> m_session;
    QPointer<QWidget> m_previewWindow;
    QPointer<QWidget> m_videoPreviewView;
    QPointer<QPushButton> m_capture;
    QPointer<QWidget> m_previewCrop;
    QPointer<CropImageView> m_cropImageView;
    QPointer<PlainImageView> m_tempCropImageView;
    QPointer<QPushButton> m_upload;

    int m_pendingWork = 0;
    bool m_released = false;
};
