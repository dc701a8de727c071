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

} // namespace fake
