/*
 * Drives one platform AudioRecorder with a path and settings fixed at construction: a start first
 * probes for an input and then records, while the recorder's two callbacks lead only to log lines.
 */
#include "reader/TXAudioRecorder.h"

#include <QDebug>

TXAudioRecorder::TXAudioRecorder(const QString &path, const AudioRecorder::Settings &settings)
    : m_path(path)
    , m_settings(settings)
    , m_recorder(AudioRecorder::make())
{
    // Both callbacks capture this, so they must not outlive the object; the destructor clears
    // them.
    m_recorder->onFinished = [this](bool successfully) { audioRecorderDidFinishRecording(successfully); };
    m_recorder->onError = [this](const QString &error) { audioRecorderEncodeErrorDidOccur(error); };
}

TXAudioRecorder::~TXAudioRecorder()
{
    // A recording dropped without a stop still leaves a complete file.
    m_recorder->onFinished = nullptr;
    // The handlers go before stop(), so ending a recording here cannot call back into an object
    // that is being destroyed.
    m_recorder->onError = nullptr;
    m_recorder->stop();
}

bool TXAudioRecorder::setupSession()
{
    if (m_recorder->hasInput())
        return true;
    qWarning().noquote() << QStringLiteral("<<<<<<Error in capturing audio input>>>>>>%1").arg(QStringLiteral("no audio input can be opened"));
    return false;
}

bool TXAudioRecorder::startRecording()
{
    // Written on every start, so a record() that fails after a good probe leaves it false and
    // lacksInput() can tell the two failures apart.
    m_lacksInput = !setupSession();
    if (m_lacksInput)
        return false;
    QString error;
    if (!m_recorder->record(m_path, m_settings, &error)) {
        qWarning().noquote() << QStringLiteral("<<<<<Error in audio recording>>>>>%1").arg(error);
        return false;
    }
    return true;
}

void TXAudioRecorder::stopRecording()
{
    if (m_recorder->isRecording())
        m_recorder->stop();
}

bool TXAudioRecorder::isRecording() const
{
    return m_recorder->isRecording();
}

void TXAudioRecorder::audioRecorderDidFinishRecording(bool)
{
    qInfo() << "<<<<Audio recording finish...>>>";
}

void TXAudioRecorder::audioRecorderEncodeErrorDidOccur(const QString &error)
{
    qWarning().noquote() << QStringLiteral("<<<<Audio recording error...>>>%1").arg(error);
}
