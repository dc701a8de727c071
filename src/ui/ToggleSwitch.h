#pragma once

#include <QAbstractButton>
#include <QColor>

// An on/off switch: a rounded track, filled with the tint colour when on,
// and a round knob. It is a checkable button, so clicks and the space key
// toggle it and `toggled`/`clicked` report the change.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint{65, 122, 153};
};
