#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// One program per user and data folder: two programs on one folder would
// write the same databases and settings files. The first start takes the
// folder's lock file and listens on a local socket named after the folder;
// a later start finds the lock held, asks the first program through that
// socket to bring its window forward, and ends.
class SingleInstance : public QObject
{
public:
    enum class Start
    {
        First,       // this program holds the folder; it listens for later starts
        Another,     // another program holds it and was asked to come forward
        Unguarded,   // the lock could not be taken for another reason: go on without it
        Unanswered,  // the lock is held, but nothing answers on the socket
        Unreachable, // this program holds the folder, but cannot listen for later starts
    };

    // `dataRoot`: the folder the program keeps its data in.
    explicit SingleInstance(const QString &dataRoot, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder's lock, or asks its holder to come forward (waiting
    // up to `answerMs` for a holder that is still starting to listen).
    Start claim(int answerMs = 10000);

    // Run on the main thread whenever a later start asks to come forward.
    void setActivationHandler(std::function<void()> handler) { m_activate = std::move(handler); }

    // The local socket's path for a data folder, in a folder where only the
    // user can make it: the user's runtime folder when it is theirs alone,
    // else the data folder itself (0700). Empty when neither can hold it.
    static QString serverName(const QString &dataRoot);
    // The lock file of a data folder.
    static QString lockPath(const QString &dataRoot);
    // What a later start sends, and what the first answers.
    static constexpr char Request[] = "raise\n";
    static constexpr char Answer[] = "raised\n";

private:
    bool askHolderToComeForward(int answerMs) const;
    // Whether later starts can reach this program.
    bool listen();

    QString m_dataRoot;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_activate;
};
