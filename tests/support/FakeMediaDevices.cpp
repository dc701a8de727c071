/*
 * Replaces the camera and the open panel with fakes the test drives. Answers are given later on
 * the main queue, or held until the test releases them, so callers meet the same order of events
 * as with real devices.
 */
#include "FakeMediaDevices.h"

#include "util/DispatchQueue.h"

namespace fake {

namespace {

class FakeCameraCapture : public CameraCapture
{
public:
    explicit FakeCameraCapture(std::shared_ptr<Camera::Record> record)
        : m_record(std::move(record))
    {
        ++m_record->made;
    }

    bool hasVideoInput() override { return m_record->mode != Camera::Mode::NoDevice; }

    bool start(QWidget *preview) override
    {
        // A camera in Error mode still starts; only its captures fail.
        if (!hasVideoInput() || !preview)
            return false;
        ++m_record->started;
        m_record->running = true;
        return true;
    }

    void captureStill(std::function<void(const QImage &, const QString &)> done) override
    {
        ++m_record->captures;
        const std::shared_ptr<Camera::Record> record = m_record;
        // Captures the record and not this object, so the answer outlives the camera. The mode is
        // read when the answer runs, so a test may change it while a capture is held.
        auto answer = [record, done] {
            if (record->mode == Camera::Mode::Picture)
                done(record->picture, QString());
            else
                done(QImage(), record->error);
        };
        if (record->holdCapture)
            record->pending = answer;
        else
            DispatchQueue::main().async(answer); // as the real capture: later, on the main thread
    }

    void stop() override
    {
        // Counts only a stop that ends a running camera, so repeated stops add nothing.
        if (m_record->running)
            ++m_record->stopped;
        m_record->running = false;
    }

private:
    std::shared_ptr<Camera::Record> m_record;
};

} // namespace

Camera::Camera()
    : m_record(std::make_shared<Record>())
{
    const std::shared_ptr<Record> record = m_record;
    CameraCapture::setFactory([record] { return std::make_unique<FakeCameraCapture>(record); });
}

Camera::~Camera()
{
    CameraCapture::setFactory(nullptr);
}

bool Camera::finishCapture()
{
    // Emptied before the call, so the callback can hold another capture.
    auto pending = std::exchange(m_record->pending, nullptr);
    if (!pending)
        return false;
    pending();
    return true;
}

FilePanel::FilePanel()
{
    ::FilePanel::setCurrent(this);
}

FilePanel::~FilePanel()
{
    ::FilePanel::setCurrent(nullptr);
}

void FilePanel::beginSheet(QWidget *parent, const QStringList &allowedExtensions, std::function<void(const QString &)> done)
{
    m_sheets << Sheet{allowedExtensions, parent != nullptr};
    m_open << std::move(done);
    // The queued path is used up by one sheet. The panel must live until the main queue has run
    // this.
    if (const std::optional<QString> next = std::exchange(m_next, std::nullopt))
        DispatchQueue::main().async([this, path = *next] { answer(path); });
}

bool FilePanel::answer(const QString &path)
{
    if (m_open.isEmpty())
        return false;
    // Removed before the callback runs, which may open another sheet.
    const auto done = m_open.takeFirst();
    if (done)
        done(path);
    return true;
}

} // namespace fake
