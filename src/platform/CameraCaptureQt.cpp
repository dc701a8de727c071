// The system's camera through Qt Multimedia.
#include "platform/CameraCaptureQt.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

// Wires a camera, a still capture and a preview widget into one capture session. Members are
// destroyed in reverse order, so the session goes before the camera and the image capture it
// points to.
class QtCameraCapture : public CameraCapture
{
public:
    ~QtCameraCapture() override { stop(); }

    bool hasVideoInput() override { return !QMediaDevices::videoInputs().isEmpty(); }

    bool start(QWidget *preview) override
    {
        if (!hasVideoInput() || !preview)
            return false;
        m_camera = std::make_unique<QCamera>(QMediaDevices::defaultVideoInput());
        m_imageCapture = std::make_unique<QImageCapture>();
        m_imageCapture->setFileFormat(QImageCapture::JPEG);
        m_session = std::make_unique<QMediaCaptureSession>();
        m_session->setCamera(m_camera.get());
        m_session->setImageCapture(m_imageCapture.get());
        // The preview is the parent and deletes this widget with itself, which is why m_video is a
        // QPointer and not an owner.
        auto *video = new QVideoWidget(preview);
        video->setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
        // A new layout gets zero margins so the picture reaches the edges; a layout already there
        // keeps its own margins.
        if (!preview->layout()) {
            auto *layout = new QVBoxLayout(preview);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        preview->layout()->addWidget(video);
        m_video = video;
        m_session->setVideoOutput(video);
        m_camera->start();
        return m_camera->error() == QCamera::NoError;
    }

    void captureStill(std::function<void(const QImage &, const QString &)> done) override
    {
        // Before start() there is no image capture; in that case, or when it is not ready, `done`
        // runs at once, inside this call.
        if (!m_imageCapture || !m_imageCapture->isReadyForCapture()) {
            if (done)
                done(QImage(), QStringLiteral("The camera is not ready"));
            return;
        }
        // Both handlers share this one callback. Whichever signal comes first swaps it for null
        // before calling it, so the other finds nothing to run. The connections last as long as
        // the image capture, so a later picture reaches these handlers again and passes them by.
        auto once = std::make_shared<std::function<void(const QImage &, const QString &)>>(std::move(done));
        QObject::connect(m_imageCapture.get(), &QImageCapture::imageCaptured, m_imageCapture.get(),
                         [once](int, const QImage &picture) {
                             if (auto callback = std::exchange(*once, nullptr))
                                 callback(picture, QString());
                         });
        QObject::connect(m_imageCapture.get(), &QImageCapture::errorOccurred, m_imageCapture.get(),
                         [once](int, QImageCapture::Error, const QString &text) {
                             if (auto callback = std::exchange(*once, nullptr))
                                 callback(QImage(), text);
                         });
        // Comes after both connections, so an error raised during the call still reaches `done`.
        m_imageCapture->capture();
    }

    void stop() override
    {
        if (m_camera)
            m_camera->stop();
    }

private:
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_imageCapture;
    std::unique_ptr<QMediaCaptureSession> m_session;
    QPointer<QVideoWidget> m_video;
};

} // namespace

std::unique_ptr<CameraCapture> makeQtCameraCapture()
{
    return std::make_unique<QtCameraCapture>();
}
