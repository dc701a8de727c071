#include "FakeWorkspace.h"

FakeWorkspace::FakeWorkspace()
{
    Workspace::setCurrent(this);
}

FakeWorkspace::~FakeWorkspace()
{
    Workspace::setCurrent(nullptr);
}

QList<FakeWorkspace::Call> FakeWorkspace::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QList<QUrl> FakeWorkspace::openedURLs() const
{
    std::lock_guard lock(m_mutex);
    QList<QUrl> urls;
    for (const Call &c : m_calls) {
        if (c.kind == Call::URL)
            urls << c.url;
    }
    return urls;
}

void FakeWorkspace::clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

bool FakeWorkspace::openURL(const QUrl &url)
{
    std::lock_guard lock(m_mutex);
    m_calls.append({Call::URL, url, QString(), QString()});
    return m_answer;
}

bool FakeWorkspace::openFile(const QString &path, const QString &application)
{
    std::lock_guard lock(m_mutex);
    m_calls.append({Call::File, QUrl(), path, application});
    return m_answer;
}
