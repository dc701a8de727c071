#pragma once

#include "reader/ReaderReplies.h"
#include "reader/TTSCoreHandling.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The reader window's speech: the page's "PlaySpeech" and "StopSpeech", and
// each change of speech reported to the page functions "playSpeaker"
// (started) and "stopSpeaker" (stopped, ended or failed) with the "source"
// of the request in hand. Main thread.
class ReaderSpeech : public TTSCoreOwnerDelegate
{
public:
    explicit ReaderSpeech(PageReplyFactory replies);
    ~ReaderSpeech() override;

    void playTTSWithString(const QVariantMap &request);
    // The page's text of "PlaySpeech": a JSON object is spoken; anything
    // else shows the invalid-selection alert and speaks nothing.
    void playTTSWithText(const QString &text);
    // A request that is not a JSON object counts as none.
    void stopTTSAudio(const QVariant &request);
    // The page's text of "StopSpeech", parsed here: one that does not parse
    // still stops.
    void stopTTSAudioWithText(const QString &text);
    // The window closes: speech stops at once and the speaker goes.
    void closeSpeech();

    void notifyTTSCoreState(qint64 state) override;

    // {"object":{"code","diagMessage"[,"source"]}}, compact.
    static QString createJSONObjectForTTSWithCode(const QString &code, const QString &message,
                                                  const std::optional<QVariant> &source);
    void sendupdateTTSInfoToOrillaWithJSON(const QString &json, const QString &function);

    TTSCoreHandling *ttsHandler() const { return m_ttsHandler.get(); }

private:
    PageReplyFactory m_replies;
    std::unique_ptr<TTSCoreHandling> m_ttsHandler;
};
