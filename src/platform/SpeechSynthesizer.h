#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A speech engine as a synthesizer drives it: it takes a text or a stop at
// once and reports its state later, when the state changes, on the main
// thread. A report can come after the next request: the end of a stopped
// text may arrive once the next one has been asked for.
class SpeechEngine
{
public:
    enum class State { Ready, Speaking, Paused, Error };

    virtual ~SpeechEngine() = default;
    virtual void say(const QString &text) = 0;
    virtual void stop() = 0;
    virtual QString errorString() const = 0;

    std::function<void(State state)> onStateChanged;

    // The desktop's engine at a speed in words per minute (see
    // SpeechSynthesizer::chooseEngine); null when none is usable.
    static std::unique_ptr<SpeechEngine> system(double wordsPerMinute);
};

// The desktop's speech synthesizer: speaks a text without waiting, stops at
// once and says whether it is speaking. The voice is the engine's default;
// the rate, in words per minute, is set when it is made. Main thread only;
// the callbacks run on the main thread. Tests install a factory of fakes.
class SpeechSynthesizer
{
public:
    virtual ~SpeechSynthesizer() = default;

    virtual void startSpeaking(const QString &text) = 0;
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;

    // Speech ended, on its own or cut off by a stop.
    std::function<void()> onFinished;
    // The engine failed; what it was doing is left as it decides.
    std::function<void(const QString &message)> onError;

    using Factory = std::function<std::unique_ptr<SpeechSynthesizer>(double wordsPerMinute)>;
    // A new synthesizer: the system's unless a factory is set.
    static std::unique_ptr<SpeechSynthesizer> make(double wordsPerMinute);
    // A synthesizer over `engine` (none: every start fails), which tells a
    // text's end from the late end of a text stopped before it.
    static std::unique_ptr<SpeechSynthesizer> overEngine(std::unique_ptr<SpeechEngine> engine);
    // How long a new text waits for the engine to report the end of the
    // one stopped before it, when that report does not come.
    static constexpr qint64 EngineSettleMs = 2000;
    // An empty factory restores the system's.
    static void setFactory(Factory factory);

    // The engine in use: flite wherever it is installed; speech-dispatcher
    // only where a sound server answers, since without one it stays
    // "speaking" for ever. Empty when neither fits.
    static QString chooseEngine(const QStringList &available, bool soundServerAnswers);
    // The engine's rate (-1 slowest, 0 normal, 1 fastest) for a speed in
    // words per minute, taking 180 words per minute as the engines' normal.
    static double engineRate(double wordsPerMinute);
};
