// The microphone through QAudioSource: the samples are pushed into our own
// WAVE writer, since the media recorder ignored the rate and channel count
// asked of it.
#include "platform/AudioRecorder.h"

#include "platform/WaveFileWriter.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QBuffer>
#include <QDebug>
#include <QMediaDevices>

#include <mutex>

namespace {

// Guards gFactory, which make reads and setFactory replaces.
std::mutex gFactoryMutex;
AudioRecorder::Factory gFactory;

QAudioFormat formatOf(const AudioRecorder::Settings &settings)
{
    QAudioFormat format;
    format.setSampleRate(settings.sampleRate);
    format.setChannelCount(settings.channelCount);
    // The sample format must stay Int16, as the WAVE file is written with 16 bits per sample.
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

class QtAudioRecorder : public AudioRecorder
{
public:
    ~QtAudioRecorder() override
    {
        // The callbacks are dropped before finish, so a recording still running is completed
        // without calling into an owner that may be going away.
        onFinished = nullptr;
        onError = nullptr;
        finish(true);
    }

    bool hasInput() override
    {
        if (QMediaDevices::audioInputs().isEmpty())
            return false;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            return false;
        // Opening is the test: a source started on a scratch buffer.
        QBuffer scratch;
        scratch.open(QIODevice::WriteOnly);
        // The probe uses the default settings, 16000 Hz and one channel, so success does not prove
        // that another rate or channel count will open.
        QAudioSource probe(device, formatOf(Settings()));
        probe.start(&scratch);
        const bool opened = probe.error() == QAudio::NoError;
        probe.stop();
        return opened;
    }

    bool record(const QString &path, const Settings &settings, QString *error) override
    {
        // A recording still running is completed first, and its onFinished is called before the
        // new one starts.
        finish(true);
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            if (error)
                *error = QStringLiteral("no audio input");
            return false;
        }
        auto writer = std::make_unique<WaveFileWriter>(path, settings.sampleRate, settings.channelCount, 16);
        if (!writer->open(QIODevice::WriteOnly)) {
            if (error)
                *error = writer->fileErrorString();
            return false;
        }
        auto source = std::make_unique<QAudioSource>(device, formatOf(settings));
        // While start runs, m_source is not yet set, so the handler ignores any state change. A
        // failure to open is therefore reported by the return value and not by onError.
        QObject::connect(source.get(), &QAudioSource::stateChanged, source.get(), [this](QAudio::State) { sourceStateChanged(); });
        source->start(writer.get());
        if (source->error() != QAudio::NoError) {
            if (error)
                *error = QStringLiteral("the audio input cannot be opened (error %1)").arg(int(source->error()));
            // The source writes into the writer, so it has to go before the file is closed.
            source.reset();
            writer->close();
            return false;
        }
        m_writer = std::move(writer);
        m_source = std::move(source);
        return true;
    }

    void stop() override { finish(true); }

    bool isRecording() const override { return m_source != nullptr; }

private:
    void sourceStateChanged()
    {
        if (m_source && m_source->state() == QAudio::StoppedState && m_source->error() != QAudio::NoError) {
            // Read before finish, which destroys the source. A failure while running calls
            // onFinished with false first and onError after it.
            const int code = int(m_source->error());
            finish(false);
            if (onError)
                onError(QStringLiteral("audio input error %1").arg(code));
        }
    }

    void finish(bool successfully)
    {
        if (!m_source)
            return;
        // Moving the source out first makes isRecording false at once and turns a nested call of
        // finish into a no-op. The signals are cut before stop, whose state change would otherwise
        // come back here.
        std::unique_ptr<QAudioSource> source = std::move(m_source);
        QObject::disconnect(source.get(), nullptr, nullptr, nullptr);
        source->stop();
        source.reset();
        m_writer->close();
        m_writer.reset();
        // Called last, when the file is closed and both members are empty.
        if (onFinished)
            onFinished(successfully);
    }

    std::unique_ptr<WaveFileWriter> m_writer;
    // Declared after the writer so that it is destroyed before it, as members go in reverse order.
    std::unique_ptr<QAudioSource> m_source;
};

} // namespace

std::unique_ptr<AudioRecorder> AudioRecorder::make()
{
    {
        // The factory runs with the lock held, so it must not call make or setFactory itself: the
        // mutex is not recursive.
        std::lock_guard lock(gFactoryMutex);
        if (gFactory)
            return gFactory();
    }
    return std::make_unique<QtAudioRecorder>();
}

void AudioRecorder::setFactory(Factory factory)
{
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}
