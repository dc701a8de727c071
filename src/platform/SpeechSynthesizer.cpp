#include "platform/SpeechSynthesizer.h"

#include <QDebug>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTextToSpeech>

#include <algorithm>
#include <mutex>

namespace {

std::mutex gFactoryMutex;
SpeechSynthesizer::Factory gFactory;

constexpr double kEngineNormalWordsPerMinute = 180.0;

class QtSpeechSynthesizer : public SpeechSynthesizer
{
public:
    explicit QtSpeechSynthesizer(double wordsPerMinute)
    {
        const bool soundServer = !QMediaDevices::audioOutputs().isEmpty();
        const QString engine = chooseEngine(QTextToSpeech::availableEngines(), soundServer);
        if (engine.isEmpty()) {
            qWarning() << "Speech: no usable speech engine";
            return;
        }
        m_speech = new QTextToSpeech(engine);
        m_speech->setRate(engineRate(wordsPerMinute));
        QObject::connect(m_speech, &QTextToSpeech::stateChanged, m_speech, [this](QTextToSpeech::State state) { stateChanged(state); });
    }

    ~QtSpeechSynthesizer() override
    {
        if (m_speech) {
            QObject::disconnect(m_speech, nullptr, nullptr, nullptr);
            m_speech->stop();
            delete m_speech;
        }
    }

    void startSpeaking(const QString &text) override
    {
        if (!m_speech) {
            if (onError)
                onError(QStringLiteral("no speech engine"));
            return;
        }
        m_speaking = true;
        m_speech->say(text);
    }

    // A cut-off is reported here, at once, so it can never arrive after the
    // next speech has started; the engine's later "ready" finds nothing
    // speaking.
    void stopSpeaking() override
    {
        if (m_speech)
            m_speech->stop();
        if (std::exchange(m_speaking, false) && onFinished)
            onFinished();
    }

    // The engine turns "speaking" asynchronously: the flag holds from the
    // request until the engine reports the end.
    bool isSpeaking() const override { return m_speaking; }

private:
    void stateChanged(QTextToSpeech::State state)
    {
        const QTextToSpeech::State previous = std::exchange(m_state, state);
        if (state == QTextToSpeech::Error) {
            m_speaking = false;
            if (onError)
                onError(m_speech->errorString());
        } else if (state == QTextToSpeech::Ready && previous == QTextToSpeech::Speaking && m_speaking) {
            m_speaking = false;
            if (onFinished)
                onFinished();
        }
    }

    QPointer<QTextToSpeech> m_speech;
    QTextToSpeech::State m_state = QTextToSpeech::Ready;
    bool m_speaking = false;
};

} // namespace

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::make(double wordsPerMinute)
{
    {
        std::lock_guard lock(gFactoryMutex);
        if (gFactory)
            return gFactory(wordsPerMinute);
    }
    return std::make_unique<QtSpeechSynthesizer>(wordsPerMinute);
}

void SpeechSynthesizer::setFactory(Factory factory)
{
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

QString SpeechSynthesizer::chooseEngine(const QStringList &available, bool soundServerAnswers)
{
    if (available.contains(QStringLiteral("flite")))
        return QStringLiteral("flite");
    if (soundServerAnswers && available.contains(QStringLiteral("speechd")))
        return QStringLiteral("speechd");
    return QString();
}

double SpeechSynthesizer::engineRate(double wordsPerMinute)
{
    return std::clamp(wordsPerMinute / kEngineNormalWordsPerMinute - 1.0, -1.0, 1.0);
}
