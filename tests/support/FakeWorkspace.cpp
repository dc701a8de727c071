/*
 * Plays the desktop for tests: a hand-over is recorded under the mutex, and its callback is then
 * queued on the main dispatch queue with the preset answer. The record can be read at once, but
 * the callback needs the main queue to run.
 */
#include "FakeWorkspace.h"

#include "util/DispatchQueue.h"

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

void FakeWorkspace::setAnswer(bool answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void FakeWorkspace::handOverURL(const QUrl &url, HandOverDone done)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.append({Call::URL, url, QString(), QString()});
    }
    // The inner scope has released m_mutex, which answer() locks again; a std::mutex cannot be
    // locked twice by one thread.
    answer(std::move(done));
}

void FakeWorkspace::handOverFile(const QString &path, const QString &application, HandOverDone done)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.append({Call::File, QUrl(), path, application});
    }
    answer(std::move(done));
}

void FakeWorkspace::answer(HandOverDone done)
{
    bool opened;
    {
        std::lock_guard lock(m_mutex);
        // Read at hand-over, so a later setAnswer() leaves replies already queued unchanged.
        opened = m_answer;
    }
    // Later, as the desktop's opener answers.
    DispatchQueue::main().async([done = std::move(done), opened] { done(opened); });
}
