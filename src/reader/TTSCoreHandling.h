#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class SpeechSynthesizer;

// Who learns of every change of speech: 1 speaking started, 2 stopped or
// ended, 3 the engine reported an error.
class TTSCoreOwnerDelegate
{
public:
    virtual ~TTSCoreOwnerDelegate() = default;
    virtual void notifyTTSCoreState(qint64 state) = 0;
};

// Reads one text aloud for the reader window: holds the text being spoken
// and decides between speaking, starting over and stopping. A second
// request with the text in hand acts as a stop. Main thread.
class TTSCoreHandling
{
public:
    enum State : qint64 { Started = 1, Stopped = 2, Failed = 3 };
    static constexpr double kWordsPerMinute = 130.0;

    TTSCoreHandling();
    ~TTSCoreHandling();

    // Made on first use, at 130 words per minute in the engine's default voice.
    SpeechSynthesizer &synth();
    void setSynth(std::unique_ptr<SpeechSynthesizer> synth);

    // The one entry for speaking; no text means stop.
    void textToSpeak(const std::optional<QString> &text, TTSCoreOwnerDelegate *owner);
    void speakWithUpdatedString();
    void stop();

    // The engine's callbacks.
    void didFinishSpeaking();
    void didEncounterError(const QString &message);

    // The current text: none until speaking starts and after a stop.
    std::optional<QString> strToSpeak;
    // The page's latest speech request; read only for its "source".
    QVariant objToSpeak;
    TTSCoreOwnerDelegate *ttsCoreOwnerDelegate = nullptr;

private:
    bool hasCurrentText() const;
    void report(State state);

    std::unique_ptr<SpeechSynthesizer> m_synth;
    bool m_stopping = false;
};
