#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

// The camera behind the picture chooser: one session per object. Main
// thread only. Tests install a factory of fakes with setFactory().
class CameraCapture
{
public:
    virtual ~CameraCapture() = default;

    // Whether a video input (a camera) can be opened.
    virtual bool hasVideoInput() = 0;
    // Starts the session and shows its live picture filling `preview`
    // (cut at the edges, undistorted); false when it cannot start.
    virtual bool start(QWidget *preview) = 0;
    // Takes one still picture; `done` runs once on the main thread with the
    // picture, or with a null image and the error's text.
    virtual void captureStill(std::function<void(const QImage &picture, const QString &error)> done) = 0;
    // Stops the session; nothing when none runs.
    virtual void stop() = 0;

    // A new capture object: the system's camera unless a factory is set;
    // none when the library that holds the camera cannot be loaded.
    static std::unique_ptr<CameraCapture> make();
    // An empty factory restores the system's camera.
    static void setFactory(std::function<std::unique_ptr<CameraCapture>()> factory);
};
