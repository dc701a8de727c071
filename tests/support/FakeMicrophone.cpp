/*
 * Makes recorders that write a real sound file and log their calls in a record shared with the
 * test. The record is held jointly, so recorders may outlive the Microphone.
 */
#include "FakeMicrophone.h"

#include "FakeRecordings.h"

#include <QFile>

namespace fake {

namespace {

class FakeRecorder : public AudioRecorder
{
public:
    explicit FakeRecorder(std::shared_ptr<Microphone::Record> record)
        : m_record(std::move(record))
    {
        ++m_record->made;
    }
    // Destroying a recorder in mid-recording completes it, and onFinished is called then too.
    ~FakeRecorder() override { stop(); }

    bool hasInput() override { return m_record->hasInput; }

    bool record(const QString &path, const Settings &, QString *error) override
    {
        if (!m_record->hasInput) {
            if (error)
                *error = QStringLiteral("no audio input");
            return false;
        }
        QFile file(path);
        // The whole tone is written at the start, so stop() need not touch the file. A failure
        // here logs no call and leaves the recorder idle.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(wavTone(50)) < 0) {
            if (error)
                *error = file.errorString();
            return false;
        }
        m_record->calls << QStringLiteral("record:") + path;
        ++m_record->running;
        m_path = path;
        return true;
    }

    void stop() override
    {
        // An empty path means nothing is recording, so a second stop is neither logged nor
        // reported.
        if (m_path.isEmpty())
            return;
        m_record->calls << QStringLiteral("stop:") + m_path;
        --m_record->running;
        // Cleared before onFinished, so the callback sees an idle recorder and may start the next
        // recording.
        m_path.clear();
        if (onFinished)
            onFinished(true);
    }

    bool isRecording() const override { return !m_path.isEmpty(); }

private:
    std::shared_ptr<Microphone::Record> m_record;
    QString m_path;
};

} // namespace

Microphone::Microphone()
    : m_record(std::make_shared<Record>())
{
    std::shared_ptr<Record> record = m_record;
    AudioRecorder::setFactory([record] { return std::make_unique<FakeRecorder>(record); });
}

Microphone::~Microphone()
{
    AudioRecorder::setFactory({});
}

} // namespace fake
