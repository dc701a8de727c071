#pragma once

#include "platform/AudioRecorder.h"

#include <QString>

#include <memory>

// One page recording: 16 kHz mono 16-bit WAVE into one file, after a test
// that a microphone can be opened. Main thread.
class TXAudioRecorder
{
public:
    explicit TXAudioRecorder(const QString &path, const AudioRecorder::Settings &settings = AudioRecorder::Settings());
    ~TXAudioRecorder();

    // Whether an audio input can be opened.
    bool setupSession();
    // The microphone test, then the recording; false when either fails.
    bool startRecording();
    // Whether the last start failed because no audio input could be opened.
    bool lacksInput() const { return m_lacksInput; }
    // Ends a running recording and completes its file.
    void stopRecording();
    bool isRecording() const;

    QString path() const { return m_path; }

    void audioRecorderDidFinishRecording(bool successfully);
    void audioRecorderEncodeErrorDidOccur(const QString &error);

private:
    QString m_path;
    AudioRecorder::Settings m_settings;
    std::unique_ptr<AudioRecorder> m_recorder;
    bool m_lacksInput = false;
};
