#include "platform/SpeechSynthesizer.h"

#include "util/Scheduler.h"

#include <QDebug>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTextToSpeech>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

std::mutex gFactoryMutex;
SpeechSynthesizer::Factory gFactory;

constexpr double kEngineNormalWordsPerMinute = 180.0;

class QtSpeechEngine : public SpeechEngine
{
public:
    QtSpeechEngine(const QString &engine, double wordsPerMinute)
        : m_speech(new QTextToSpeech(engine))
    {
        m_speech->setRate(SpeechSynthesizer::engineRate(wordsPerMinute));
        QObject::connect(m_speech, &QTextToSpeech::stateChanged, m_speech, [this](QTextToSpeech::State state) {
            if (onStateChanged)
                onStateChanged(stateOf(state));
        });
    }

    ~QtSpeechEngine() override
    {
        if (m_speech) {
            QObject::disconnect(m_speech, nullptr, nullptr, nullptr);
            m_speech->stop();
            delete m_speech;
        }
    }

    void say(const QString &text) override { m_speech->say(text); }
    void stop() override { m_speech->stop(); }
    QString errorString() const override { return m_speech ? m_speech->errorString() : QString(); }

private:
    static State stateOf(QTextToSpeech::State state)
    {
        switch (state) {
        case QTextToSpeech::Speaking:
            return State::Speaking;
        case QTextToSpeech::Paused:
            return State::Paused;
        case QTextToSpeech::Ready:
            return State::Ready;
        case QTextToSpeech::Error:
            return State::Error;
        default: // busy with the text in another way
            return State::Speaking;
        }
    }

    QPointer<QTextToSpeech> m_speech;
};

// The engine's state reports can come late: the end of a stopped text may
// be reported after the next text was asked for, and would then read as the
// end of that one. So a text is handed to the engine only once the engine
// has reported the end of the one before (or after EngineSettleMs, when that
// report never comes); every end reported before then is the stopped
// text's.
class EngineSynthesizer : public SpeechSynthesizer
{
public:
    explicit EngineSynthesizer(std::unique_ptr<SpeechEngine> engine)
        : m_engine(std::move(engine))
    {
        if (m_engine)
            m_engine->onStateChanged = [this](SpeechEngine::State state) { stateChanged(state); };
    }

    ~EngineSynthesizer() override
    {
        cancelSettle();
        if (m_engine)
            m_engine->onStateChanged = nullptr;
    }

    void startSpeaking(const QString &text) override
    {
        if (!m_engine) {
            if (onError)
                onError(QStringLiteral("no speech engine"));
            return;
        }
        m_speaking = true;
        if (m_engineBusy) {
            m_waiting = text;
            if (!m_settle) {
                m_settle = Scheduler::shared().after(EngineSettleMs, [this] {
                    m_settle = 0;
                    m_engineBusy = false;
                    sayWaiting();
                });
            }
            return;
        }
        say(text);
    }

    // A cut-off is reported here, at once, so it can never arrive after the
    // next speech has started.
    void stopSpeaking() override
    {
        m_waiting.reset();
        cancelSettle();
        if (m_engine && m_engineBusy)
            m_engine->stop();
        if (std::exchange(m_speaking, false) && onFinished)
            onFinished();
    }

    // The flag holds from the request until the end of that text.
    bool isSpeaking() const override { return m_speaking; }

private:
    void say(const QString &text)
    {
        m_engineBusy = true;
        m_engine->say(text);
    }

    void sayWaiting()
    {
        if (m_waiting)
            say(*std::exchange(m_waiting, std::nullopt));
    }

    void cancelSettle()
    {
        if (m_settle)
            Scheduler::shared().cancel(std::exchange(m_settle, 0));
    }

    void stateChanged(SpeechEngine::State state)
    {
        const SpeechEngine::State previous = std::exchange(m_state, state);
        // A "ready" that follows no speech (the engine starting up) ends nothing.
        const bool ended = state == SpeechEngine::State::Error
            || (state == SpeechEngine::State::Ready
                && (previous == SpeechEngine::State::Speaking || previous == SpeechEngine::State::Paused));
        if (!ended || !m_engineBusy)
            return;
        m_engineBusy = false;
        if (m_waiting) {
            // The end of the text stopped before: the waiting one goes now.
            cancelSettle();
            sayWaiting();
            return;
        }
        if (!std::exchange(m_speaking, false))
            return;
        if (state == SpeechEngine::State::Error) {
            if (onError)
                onError(m_engine->errorString());
        } else if (onFinished) {
            onFinished();
        }
    }

    std::unique_ptr<SpeechEngine> m_engine;
    SpeechEngine::State m_state = SpeechEngine::State::Ready;
    // A text of ours is in the engine, whose end it has not reported.
    bool m_engineBusy = false;
    bool m_speaking = false;
    // The text asked for while the engine still held a stopped one.
    std::optional<QString> m_waiting;
    Scheduler::TimerId m_settle = 0;
};

} // namespace

std::unique_ptr<SpeechEngine> SpeechEngine::system(double wordsPerMinute)
{
    const bool soundServer = !QMediaDevices::audioOutputs().isEmpty();
    const QString engine = SpeechSynthesizer::chooseEngine(QTextToSpeech::availableEngines(), soundServer);
    if (engine.isEmpty()) {
        qWarning() << "Speech: no usable speech engine";
        return nullptr;
    }
    return std::make_unique<QtSpeechEngine>(engine, wordsPerMinute);
}

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::make(double wordsPerMinute)
{
    {
        std::lock_guard lock(gFactoryMutex);
        if (gFactory)
            return gFactory(wordsPerMinute);
    }
    return overEngine(SpeechEngine::system(wordsPerMinute));
}

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::overEngine(std::unique_ptr<SpeechEngine> engine)
{
    return std::make_unique<EngineSynthesizer>(std::move(engine));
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
