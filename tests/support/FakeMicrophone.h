#pragma once

#include "platform/AudioRecorder.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace fake {

// Stands in for the microphone while it lives: with an input, a recording
// writes a short WAVE file (16 kHz mono tone) when it starts and completes
// it when it stops; without one, nothing opens. Every recorder it makes
// shares one record.
class Microphone
{
public:
    struct Record
    {
        bool hasInput = true;
        QStringList calls; // "record:<path>", "stop:<path>"
        int running = 0;
        int made = 0;
    };

    Microphone();
    ~Microphone();

    void setHasInput(bool hasInput) { m_record->hasInput = hasInput; }
    QStringList calls() const { return m_record->calls; }
    int running() const { return m_record->running; }
    int made() const { return m_record->made; }
    void clearCalls() { m_record->calls.clear(); }

private:
    std::shared_ptr<Record> m_record;
};

} // namespace fake
