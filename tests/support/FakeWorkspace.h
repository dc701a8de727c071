#pragma once

#include "platform/Workspace.h"

#include <QList>

#include <mutex>

// Records every address and file that passed the workspace's checks and
// opens nothing. Installs itself while it lives.
class FakeWorkspace : public Workspace
{
public:
    struct Call
    {
        enum Kind { URL, File } kind;
        QUrl url;            // URL calls
        QString path;        // File calls
        QString application; // File calls
    };

    FakeWorkspace();
    ~FakeWorkspace() override;

    QList<Call> calls() const;
    QList<QUrl> openedURLs() const;
    void clear();
    // What the desktop answers: false plays a desktop with no application
    // for the item (no viewer, no browser).
    void setAnswer(bool answer);

protected:
    void handOverURL(const QUrl &url, HandOverDone done) override;
    void handOverFile(const QString &path, const QString &application, HandOverDone done) override;

private:
    void answer(HandOverDone done);

    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    bool m_answer = true;
};
