#pragma once

#include "app/AlertPresenter.h"

#include <QList>

#include <functional>
#include <optional>

namespace fake {

// Stands in for the alert sheets: records every alert shown through TXAlert
// and answers it as the test says, without a person. Installs itself while
// it lives. Main thread only (TXAlert presents on the main thread).
class AlertPresenter : public ::AlertPresenter
{
public:
    struct Shown
    {
        AlertRequest alert;
        bool onMainThread = false;
        bool answered = false;
    };

    AlertPresenter();
    ~AlertPresenter() override;

    void present(const AlertRequest &alert, std::function<void(int)> answer) override;

    // Every alert shown so far, oldest first.
    QList<Shown> shown() const { return m_shown; }
    int count() const { return int(m_shown.size()); }
    AlertRequest last() const;

    // Presses a button (1000 or 1001) on the oldest alert not yet answered;
    // false when none waits.
    bool press(int code);
    // Presses a button on the alert shown at `index` (0: the first shown);
    // false when there is none or it was answered.
    bool pressAt(int index, int code);
    int pendingCount() const;
    // Presses Esc on the oldest alert not yet answered: answers what the
    // real sheet answers (AlertRequest::escapeAnswer); an alert that ignores
    // Esc stays open. False when none waits or Esc was ignored.
    bool pressEscape();

    // Answers every alert at once with this code as it is shown (none: the
    // alerts wait for press()).
    void setAutoAnswer(std::optional<int> code) { m_autoAnswer = code; }

private:
    QList<Shown> m_shown;
    QList<std::function<void(int)>> m_answers;
    std::optional<int> m_autoAnswer;
    ::AlertPresenter *m_previous = nullptr;
};

} // namespace fake
