#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The open panel: one file, no folders, shown as a sheet (window-modal) on
// `parent`. `done` runs once on the main thread with the chosen path, or
// with an empty text when the user cancelled. Tests replace the system's
// panel with setCurrent().
class FilePanel
{
public:
    virtual ~FilePanel() = default;
    virtual void beginSheet(QWidget *parent, const QStringList &allowedExtensions, std::function<void(const QString &path)> done) = 0;

    static FilePanel &current();
    // The current panel on `parent`, waited for in a local event loop: for
    // callers that must answer at once (a web page's file field). The
    // chosen path, or an empty text.
    static QString chooseFileAndWait(QWidget *parent, const QStringList &allowedExtensions = {});
    // The extensions a web page's file field accepts ("image/*", "image/png",
    // ".png"); none (any file) when one of them is not known.
    static QStringList extensionsAccepted(const QStringList &accepted);
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(FilePanel *panel);
};

// A window-modal QFileDialog that lists files with the allowed extensions,
// opened in startFolder().
class SystemFilePanel : public FilePanel
{
public:
    void beginSheet(QWidget *parent, const QStringList &allowedExtensions, std::function<void(const QString &path)> done) override;

    // The user's pictures folder when every allowed extension is a picture's
    // and the folder is there, else the home folder: never the program's
    // working folder.
    static QString startFolder(const QStringList &allowedExtensions);
};
