#include "platform/SpeechSynthesizer.h"

#include "util/DispatchQueue.h"
#include "util/Scheduler.h"

#include <QDebug>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMediaDevices>
#include <QPointer>
#include <QTextToSpeech>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace {

std::mutex gFactoryMutex;
SpeechSynthesizer::Factory gFactory;

constexpr double kEngineNormalWordsPerMinute = 180.0;

// Qt's engine plays on a thread of its own. A second stop sent before it has
// reported the first deletes its sound output twice, and an engine deleted
// while another one is alive takes the voices that one reads with. So a
// stop goes to an engine once until it reports it, and an engine is never
// deleted: its owner going stops it at once and gives it back, and the next
// owner takes one that has reported its stop (or a new one while none
// has). When the program quits, every engine still playing is stopped and
// waited for, so none plays while the process ends. Main thread.
class SharedEngines
{
public:
    // How long the quit waits for the engines to report their stop.
    static constexpr int QuitWaitMs = 5000;

    struct Voice
    {
        QString engine;
        QPointer<QTextToSpeech> speech;
        // Asked to say a text whose end or stop it has not reported.
        bool playing = false;
        // Asked to stop since the last text, not reported yet.
        bool stopping = false;
        bool owned = false;
        // The owner's; cleared when it gives the engine back.
        std::function<void(QTextToSpeech::State)> onState;

        void say(const QString &text)
        {
            playing = true;
            stopping = false;
            speech->say(text);
        }

        void stop()
        {
            if (speech && playing && !std::exchange(stopping, true))
                speech->stop();
        }
    };

    static std::shared_ptr<Voice> take(const QString &engine)
    {
        for (const std::shared_ptr<Voice> &voice : voices()) {
            if (voice->engine == engine && !voice->owned && !voice->playing && voice->speech) {
                voice->owned = true;
                return voice;
            }
        }
        auto voice = std::make_shared<Voice>();
        voice->engine = engine;
        voice->owned = true;
        voice->speech = new QTextToSpeech(engine);
        Voice *raw = voice.get(); // the list holds it as long as its engine lives
        QObject::connect(voice->speech, &QTextToSpeech::stateChanged, voice->speech, [raw](QTextToSpeech::State state) {
            if (state == QTextToSpeech::Ready || state == QTextToSpeech::Error)
                raw->playing = raw->stopping = false;
            else
                raw->playing = true;
            if (raw->onState)
                raw->onState(state);
        });
        voices().push_back(voice);
        static bool quitWatched = false;
        if (!std::exchange(quitWatched, true) && QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &stopAllForQuit);
        return voice;
    }

    // The owner goes: what it reads stops at once.
    static void giveBack(const std::shared_ptr<Voice> &voice)
    {
        voice->onState = nullptr;
        voice->owned = false;
        voice->stop();
    }

    // Stops every engine still playing and waits until each has reported
    // its stop, at most QuitWaitMs.
    static void stopAllForQuit()
    {
        for (const std::shared_ptr<Voice> &voice : voices())
            voice->stop();
        if (!anyPlaying())
            return;
        // Timers of its own: the scheduler's clock may be a test's, moved by hand.
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&loop] {
            if (!anyPlaying())
                loop.quit();
        });
        bound.start(QuitWaitMs);
        look.start(10);
        loop.exec();
    }

private:
    static std::vector<std::shared_ptr<Voice>> &voices()
    {
        static std::vector<std::shared_ptr<Voice>> all;
        return all;
    }

    static bool anyPlaying()
    {
        return std::any_of(voices().begin(), voices().end(),
                           [](const std::shared_ptr<Voice> &voice) { return voice->playing && voice->speech; });
    }
};

class QtSpeechEngine : public SpeechEngine
{
public:
    QtSpeechEngine(const QString &engine, double wordsPerMinute)
        : m_voice(SharedEngines::take(engine))
    {
        m_voice->speech->setRate(SpeechSynthesizer::engineRate(wordsPerMinute));
        m_voice->onState = [this](QTextToSpeech::State state) {
            if (onStateChanged)
                onStateChanged(stateOf(state));
        };
    }

    ~QtSpeechEngine() override { SharedEngines::giveBack(m_voice); }

    void say(const QString &text) override { m_voice->say(text); }
    void stop() override { m_voice->stop(); }
    QString errorString() const override { return m_voice->speech ? m_voice->speech->errorString() : QString(); }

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

    std::shared_ptr<SharedEngines::Voice> m_voice;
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
        ++m_request;
        if (text.isEmpty()) {
            // The engine says nothing and reports nothing for it: it ends by
            // itself, once the request has returned, and leaves the engine free.
            m_waiting.reset();
            DispatchQueue::main().async([alive = std::weak_ptr<bool>(m_alive), this, request = m_request] {
                if (alive.lock() && m_request == request && std::exchange(m_speaking, false) && onFinished)
                    onFinished();
            });
            return;
        }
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
        ++m_request;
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
    // Counts the requests, so the end of an empty text ends only its own.
    quint64 m_request = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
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
