#pragma once

#include "util/Scheduler.h"

#include <QColor>
#include <QWidget>

// A small busy spinner: twelve spokes whose brightest one turns while it
// animates (a step every IntervalMs, through the Scheduler). It draws
// nothing while stopped. Main thread only.
class ProgressSpinner : public QWidget
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 80;
    static constexpr int Spokes = 12;

    explicit ProgressSpinner(QWidget *parent = nullptr);
    ~ProgressSpinner() override;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer != 0; }

    void setColor(const QColor &color);
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Scheduler::TimerId m_timer = 0;
    int m_step = 0;
    QColor m_color{113, 113, 113};
};
