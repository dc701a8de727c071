#pragma once

#include "platform/Workspace.h"

#include <QList>

#include <mutex>

// Records every address and file handed to the desktop and opens nothing.
// Installs itself while it lives.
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
    // What openURL/openFile answer (the caller rarely looks).
    void setAnswer(bool answer) { m_answer = answer; }

    bool openURL(const QUrl &url) override;
    bool openFile(const QString &path, const QString &application) override;

private:
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    bool m_answer = true;
};
