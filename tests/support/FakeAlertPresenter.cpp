/*
 * Keeps two parallel lists, the shown alerts and their answer callbacks, and fires each callback
 * at most once. press and pressEscape find the oldest open alert and leave the answering to
 * pressAt.
 */
#include "FakeAlertPresenter.h"

#include "util/DispatchQueue.h"

namespace fake {

AlertPresenter::AlertPresenter()
    : m_previous(::AlertPresenter::current())
{
    ::AlertPresenter::setCurrent(this);
}

AlertPresenter::~AlertPresenter()
{
    // If another presenter was installed since, it stays in place.
    if (::AlertPresenter::current() == this)
        ::AlertPresenter::setCurrent(m_previous);
}

void AlertPresenter::present(const AlertRequest &alert, std::function<void(int)> answer)
{
    m_shown << Shown{alert, DispatchQueue::isMainThread(), false};
    m_answers << std::move(answer);
    if (m_autoAnswer)
        press(*m_autoAnswer);
}

AlertRequest AlertPresenter::last() const
{
    return m_shown.isEmpty() ? AlertRequest{} : m_shown.last().alert;
}

bool AlertPresenter::press(int code)
{
    for (int i = 0; i < m_shown.size(); ++i) {
        if (!m_shown[i].answered)
            return pressAt(i, code);
    }
    return false;
}

bool AlertPresenter::pressAt(int index, int code)
{
    if (index < 0 || index >= m_shown.size() || m_shown[index].answered)
        return false;
    // Marked and moved out before the call, so a callback that presses again or shows a new alert
    // finds this one closed.
    m_shown[index].answered = true;
    std::function<void(int)> answer = std::move(m_answers[index]);
    if (answer)
        answer(code);
    return true;
}

bool AlertPresenter::pressEscape()
{
    for (int i = 0; i < m_shown.size(); ++i) {
        if (m_shown[i].answered)
            continue;
        const int code = m_shown[i].alert.escapeAnswer();
        // Code 0 means Esc is ignored: the search ends here, and later alerts are not tried.
        return code != 0 && pressAt(i, code);
    }
    return false;
}

int AlertPresenter::pendingCount() const
{
    int pending = 0;
    for (const Shown &shown : m_shown)
        pending += shown.answered ? 0 : 1;
    return pending;
}

} // namespace fake
