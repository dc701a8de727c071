#pragma once

#include "platform/CameraCapture.h"
#include "platform/FilePanel.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace fake {

// Stands in for the camera: no device, a camera whose still is `picture`,
// or one whose capture fails with `error`. Installs its factory while it
// lives; every camera it makes shares its record.
class Camera
{
public:
    enum class Mode { NoDevice, Picture, Error };

    struct Record
    {
        Mode mode = Mode::NoDevice;
        QImage picture;
        QString error = QStringLiteral("capture failed");
        bool holdCapture = false; // a capture waits for finishCapture()
        int made = 0;
        int started = 0;
        int stopped = 0;
        int captures = 0;
        bool running = false;
        std::function<void()> pending; // the held capture's answer
    };

    Camera();
    ~Camera();

    void setMode(Mode mode) { m_record->mode = mode; }
    void setPicture(const QImage &picture) { m_record->picture = picture; }
    void setError(const QString &error) { m_record->error = error; }
    void setHoldCapture(bool hold) { m_record->holdCapture = hold; }
    // Answers a held capture; false when none waits.
    bool finishCapture();

    const Record &record() const { return *m_record; }

private:
    std::shared_ptr<Record> m_record;
};

// Stands in for the open panel: records every sheet and answers it with the
// next queued path ("" cancels), or keeps it open until answer().
class FilePanel : public ::FilePanel
{
public:
    struct Sheet
    {
        QStringList extensions;
        bool hadParent = false;
    };

    FilePanel();
    ~FilePanel() override;

    void beginSheet(QWidget *parent, const QStringList &allowedExtensions, std::function<void(const QString &)> done) override;

    // The answer of the next sheet, given as it opens.
    void answerNextWith(const QString &path) { m_next = path; }
    // Answers the oldest open sheet; false when none is open.
    bool answer(const QString &path);

    QList<Sheet> sheets() const { return m_sheets; }
    int openCount() const { return int(m_open.size()); }

private:
    QList<Sheet> m_sheets;
    QList<std::function<void(const QString &)>> m_open;
    std::optional<QString> m_next;
};

} // namespace fake
