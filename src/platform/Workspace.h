#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Hands addresses and files to the desktop: a web address to the default
// browser, a file to its default application or to a named one. Tests
// replace the system's workspace with setCurrent() and record the calls.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // Opens the URL with the desktop's default handler.
    virtual bool openURL(const QUrl &url) = 0;
    // Opens a local file in `application` ("Preview": the document viewer,
    // "TextEdit": the text editor), or in its default application when
    // `application` is empty or cannot take the file.
    virtual bool openFile(const QString &path, const QString &application) = 0;

    static Workspace &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(Workspace *workspace);
};

// The desktop's workspace through QDesktopServices (xdg-open) and the
// freedesktop.org default-application and desktop-entry rules.
class SystemWorkspace : public Workspace
{
public:
    bool openURL(const QUrl &url) override;
    bool openFile(const QString &path, const QString &application) override;

    // The MIME type whose default application stands for a named one.
    static QString mimeTypeForApplication(const QString &application);
    // The desktop-entry id (xdg-mime) of the default application of a MIME type.
    static QString defaultDesktopEntryForMimeType(const QString &mimeType);
    // Program and arguments of a desktop entry's Exec line for one file;
    // empty when the line cannot be read.
    static QStringList commandForExec(const QString &exec, const QString &filePath);
};
