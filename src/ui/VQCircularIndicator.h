#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

// Text with the attributes it is drawn in.
struct TextAttributes
{
    QFont font;
    QColor color = Qt::black;
};

struct AttributedString
{
    QString text;
    TextAttributes attributes;
};

// Supplies the text drawn in the centre of a VQCircularIndicator.
class VQIndicatorViewDelegate
{
public:
    virtual ~VQIndicatorViewDelegate() = default;
    // The text for a percentage (a fraction: 1 is 100%); none draws no text.
    virtual std::optional<AttributedString> updateText(double value) = 0;
};

// A fraction shown as a circular wedge that grows clockwise from twelve
// o'clock, with the percentage in the centre; a ring width hollows the wedge
// into a ring. Main thread only.
class VQCircularIndicator : public QWidget, public VQIndicatorViewDelegate
{
    Q_OBJECT

public:
    explicit VQCircularIndicator(QWidget *parent = nullptr);

    // Setters other than setPercentage() only store: the change shows at the
    // next redraw.
    QColor indicatorColor() const { return m_indicatorColor; }
    void setIndicatorColor(const QColor &color) { m_indicatorColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    // Ring width in points; negative: no hole, a full wedge.
    double indicatorWidth() const { return m_indicatorWidth; }
    void setIndicatorWidth(double width) { m_indicatorWidth = width; }
    std::optional<TextAttributes> stringAttr() const { return m_stringAttr; }
    void setStringAttr(const std::optional<TextAttributes> &attributes) { m_stringAttr = attributes; }
    bool clockwise() const { return m_clockwise; }
    void setClockwise(bool clockwise) { m_clockwise = clockwise; }
    VQIndicatorViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(VQIndicatorViewDelegate *delegate) { m_delegate = delegate; }

    // The fraction shown, stored as given (never clamped); redraws at once.
    double percentage() const { return m_percentage; }
    void setPercentage(double percentage);

    // "%i%%" of the whole part of 100 × value (truncated, not rounded), in
    // the current text attributes.
    std::optional<AttributedString> updateText(double value) override;
    static QString percentageText(double value);

    // Draws an indicator into `rect` as the widget draws itself; grids that
    // paint many rings without a widget each use this too.
    struct Look
    {
        QColor indicatorColor;
        QColor backgroundColor;
        double indicatorWidth = -1.0;
        bool clockwise = true;
    };
    static void paintIndicator(QPainter &painter, const QRectF &rect, const Look &look, double percentage,
                               const std::optional<AttributedString> &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_indicatorColor;
    QColor m_backgroundColor;
    double m_indicatorWidth = -1.0;
    std::optional<TextAttributes> m_stringAttr;
    double m_percentage = 0.0;
    bool m_clockwise = true;
    VQIndicatorViewDelegate *m_delegate = nullptr;
};
