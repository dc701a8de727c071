#pragma once

#include <QString>

#include <functional>
#include <memory>

// The microphone: records 16-bit PCM into a WAVE file. One recording per
// object; main thread only, callbacks on the main thread. Tests install a
// factory of fakes.
class AudioRecorder
{
public:
    struct Settings
    {
        int sampleRate = 16000;
        int channelCount = 1;
    };

    virtual ~AudioRecorder() = default;

    // Whether an audio input is listed and the default one opens.
    virtual bool hasInput() = 0;
    // Starts recording into `path` (created or replaced); false, with
    // `error` set, when the file or the input cannot be opened.
    virtual bool record(const QString &path, const Settings &settings, QString *error) = 0;
    // Ends the recording and completes its file; nothing when none runs.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;

    // The recording ended (its file is complete), or failed while running.
    std::function<void(bool successfully)> onFinished;
    std::function<void(const QString &message)> onError;

    using Factory = std::function<std::unique_ptr<AudioRecorder>()>;
    static std::unique_ptr<AudioRecorder> make();
    // An empty factory restores the system's microphone.
    static void setFactory(Factory factory);
};
