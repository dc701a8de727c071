/*
 * Drives one speech engine and tells the owner when speech starts, stops or fails. textToSpeak
 * compares the new text with strToSpeak to choose between speaking and stopping, while the
 * engine's callbacks arrive through didFinishSpeaking and didEncounterError. During stop() the
 * m_stopping flag holds back the engine's finish report.
 */
#include "reader/TTSCoreHandling.h"

#include "platform/SpeechSynthesizer.h"
#include "util/RecordHelpers.h"

#include <QDebug>

TTSCoreHandling::TTSCoreHandling() = default;

TTSCoreHandling::~TTSCoreHandling()
{
    // The callbacks capture a bare this, so they are cleared before the engine is destroyed.
    if (m_synth) {
        m_synth->onFinished = nullptr;
        m_synth->onError = nullptr;
    }
}

SpeechSynthesizer &TTSCoreHandling::synth()
{
    if (!m_synth)
        setSynth(SpeechSynthesizer::make(kWordsPerMinute));
    return *m_synth;
}

void TTSCoreHandling::setSynth(std::unique_ptr<SpeechSynthesizer> synth)
{
    m_synth = std::move(synth);
    if (!m_synth)
        return;
    m_synth->onFinished = [this] { didFinishSpeaking(); };
    m_synth->onError = [this](const QString &message) { didEncounterError(message); };
}

bool TTSCoreHandling::hasCurrentText() const
{
    return strToSpeak && isStringValid(*strToSpeak);
}

void TTSCoreHandling::textToSpeak(const std::optional<QString> &text, TTSCoreOwnerDelegate *owner)
{
    // Set first, because each branch below reports to it. With "A" held, "A" again or no text
    // gives Stopped; "B" gives Stopped, then Started.
    ttsCoreOwnerDelegate = owner;
    if (!text) {
        strToSpeak.reset();
        stop();
    } else if (!hasCurrentText()) {
        strToSpeak = text;
        speakWithUpdatedString();
    } else if (*strToSpeak == *text) {
        strToSpeak.reset();
        stop();
    } else {
        stop();
        // Has to follow stop(), which clears strToSpeak.
        strToSpeak = text;
        speakWithUpdatedString();
    }
}

void TTSCoreHandling::speakWithUpdatedString()
{
    synth().startSpeaking(strToSpeak.value_or(QString()));
    report(Started);
}

void TTSCoreHandling::stop()
{
    // The engine's report of the speech it cuts off is this stop's own
    // report: the page hears of it once, before anything spoken next.
    m_stopping = true;
    synth().stopSpeaking();
    m_stopping = false;
    strToSpeak.reset();
    report(Stopped);
}

void TTSCoreHandling::didFinishSpeaking()
{
    if (!m_stopping)
        report(Stopped);
}

void TTSCoreHandling::didEncounterError(const QString &message)
{
    qWarning().noquote() << QStringLiteral("Speech error: %1").arg(message);
    report(Failed);
}

void TTSCoreHandling::report(State state)
{
    // Null until the first textToSpeak, and again once ReaderSpeech is being destroyed; reports
    // are then dropped.
    if (ttsCoreOwnerDelegate)
        ttsCoreOwnerDelegate->notifyTTSCoreState(state);
}
