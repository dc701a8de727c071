#pragma once

#include "platform/SpeechSynthesizer.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace fake {

// Stands in for the speech engine while it lives: records what is spoken and
// stopped, and lets the test end speech or report an error as the engine
// would. Every synthesizer it makes shares one record; the latest made is
// the one the test drives.
class Speech
{
public:
    struct Record
    {
        QStringList calls; // "say:<text>", "stop"
        QList<double> rates; // words per minute of each synthesizer made
        bool speaking = false;
        SpeechSynthesizer *latest = nullptr;
    };

    Speech();
    ~Speech();

    // The engine ends the speech on its own (or after a cut-off).
    void finish();
    void fail(const QString &message = QStringLiteral("engine failed"));

    QStringList calls() const { return m_record->calls; }
    QStringList spoken() const;
    bool isSpeaking() const { return m_record->speaking; }
    int made() const { return int(m_record->rates.size()); }
    QList<double> rates() const { return m_record->rates; }
    void clearCalls() { m_record->calls.clear(); }

private:
    std::shared_ptr<Record> m_record;
};

// A speech engine under the real synthesizer whose state reports wait
// until the test delivers them, as the desktop's engines report after the
// requests have returned: a text said reports "speaking", a stop or the
// end of a text being spoken reports "ready".
class LateSpeechEngine
{
public:
    struct Record
    {
        QStringList calls; // "say:<text>", "stop"
        QList<SpeechEngine::State> waiting; // reports not delivered yet
        bool speaking = false; // as the engine itself knows it
        SpeechEngine *latest = nullptr;
    };

    LateSpeechEngine();
    ~LateSpeechEngine();

    // The text being spoken comes to its end.
    void finish();
    // Hands every waiting report to the synthesizer, in order.
    void deliver();
    // The waiting reports are never sent.
    void dropWaitingReports() { m_record->waiting.clear(); }

    QStringList calls() const { return m_record->calls; }
    QStringList spoken() const;

private:
    std::shared_ptr<Record> m_record;
};

} // namespace fake
