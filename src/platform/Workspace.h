#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Hands addresses and files to the desktop: a web address to the default
// browser, a file to its default application. Only web addresses and files
// that are documents by their content (or a ZIP archive, where asked for)
// reach the desktop; everything else is refused here, whoever asks. Tests
// replace the system's workspace with setCurrent() and record the calls.
class Workspace
{
public:
    // What became of an address or file; true when the desktop took it.
    struct Outcome
    {
        enum Kind {
            Opened,
            Refused,       // not an address or document this program hands on
            NoBrowser,     // a web address, and the desktop opened no browser
            NoApplication, // a file, and the desktop has no program for it
            NoMailProgram, // a mail address, and the desktop opened no mail program
        };
        Kind kind = Opened;
        // Callers that need only whether it opened take a bool.
        operator bool() const { return kind == Opened; }
    };
    // Runs once, later, on the main thread.
    using Completion = std::function<void(Outcome outcome)>;
    // The desktop's own answer to a hand-over: whether it opened the item.
    using HandOverDone = std::function<void(bool opened)>;

    virtual ~Workspace() = default;

    // An http or https address in the default browser; a file: address is
    // opened as a document (openFile); a "mailto:" of one plain address,
    // with nothing after it, in the mail program. Other schemes are refused.
    void openURL(const QUrl &url, Completion done = {});
    // A local document in its default application. `application` ("Preview":
    // the document viewer, "TextEdit": the text editor) is the caller's wish;
    // the desktop picks the application for the file's type.
    void openFile(const QString &path, const QString &application, Completion done = {});
    // A ZIP archive (by its content) in its default application.
    void openArchive(const QString &path, Completion done = {});

    // A PDF, office document, image, audio, video, plain text or HTML file,
    // decided by the file's data; a name that claims another kind (a script,
    // a program, a desktop entry) refuses it too.
    static bool isDocument(const QString &path);
    // A ZIP archive by its data, under a name that claims no other kind.
    static bool isZipArchive(const QString &path);

    static Workspace &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(Workspace *workspace);

protected:
    // The hand-over itself, once the checks passed; on the main thread.
    // `done` is never empty and must be called once, on the main thread.
    virtual void handOverURL(const QUrl &url, HandOverDone done) = 0;
    virtual void handOverFile(const QString &path, const QString &application, HandOverDone done) = 0;
};

// The desktop's own opener ("gio open", else "xdg-open"), run as a child
// process with the address as its one argument. Its exit status is the
// answer; what it prints goes to the log through the masking.
class SystemWorkspace : public Workspace
{
public:
    // The opener's program and leading arguments; the address is appended
    // as one more argument. Empty restores the default.
    static void setOpenerCommand(const QStringList &command);
    static QStringList openerCommand();

protected:
    void handOverURL(const QUrl &url, HandOverDone done) override;
    void handOverFile(const QString &path, const QString &application, HandOverDone done) override;
};
