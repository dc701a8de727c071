#include "ui/VQCircularIndicator.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <limits>

namespace {

// The signed sweep (Qt's arcTo: positive is counterclockwise) of an arc
// drawn from `start` to `end` degrees in the given direction: the end is
// brought onto the right side of the start by whole turns first, and two
// different angles a whole number of turns apart make a full circle.
double sweepFor(double start, double end, bool clockwise)
{
    if (!std::isfinite(start) || !std::isfinite(end))
        return 0;
    if (clockwise) {
        if (start < end)
            start += 360 * std::ceil((end - start) / 360);
        return -(start - end);
    }
    if (end < start)
        end += 360 * std::ceil((start - end) / 360);
    return end - start;
}

// A path from the centre along an arc, filled as a pie slice.
QPainterPath wedge(const QPointF &centre, double radius, double start, double end, bool clockwise)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(centre);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    double sweep = sweepFor(start, end, clockwise);
    if (sweep == 0 && start != end && std::fmod(std::fabs(start - end), 360.0) == 0)
        sweep = clockwise ? -360 : 360;
    // Beyond two turns a filled arc looks no different.
    path.arcTo(box, start, qBound(-720.0, sweep, 720.0));
    path.closeSubpath();
    return path;
}

} // namespace

VQCircularIndicator::VQCircularIndicator(QWidget *parent)
    : QWidget(parent)
    , m_indicatorColor(QColor::fromRgbF(0.0f, 1.0f, 253.0f / 255.0f, 1.0f))
    , m_backgroundColor(QApplication::palette().color(QPalette::Window))
{
    setPercentage(0.0);
    m_delegate = this;
    m_clockwise = true;
}

void VQCircularIndicator::setPercentage(double percentage)
{
    m_percentage = percentage;
    update();
}

QString VQCircularIndicator::percentageText(double value)
{
    const double whole = std::trunc(100.0 * value);
    // Far-off values are shown at the end of the range rather than overflowing.
    int shown = 0;
    if (std::isnan(whole))
        shown = 0;
    else if (whole >= double(std::numeric_limits<int>::max()))
        shown = std::numeric_limits<int>::max();
    else if (whole <= double(std::numeric_limits<int>::min()))
        shown = std::numeric_limits<int>::min();
    else
        shown = int(whole);
    return QString::asprintf("%i%%", shown);
}

std::optional<AttributedString> VQCircularIndicator::updateText(double value)
{
    AttributedString text;
    text.text = percentageText(value);
    text.attributes = m_stringAttr.value_or(TextAttributes{QApplication::font(), Qt::black});
    return text;
}

void VQCircularIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const std::optional<AttributedString> text =
        m_delegate ? m_delegate->updateText(percentage()) : std::optional<AttributedString>();
    paintIndicator(painter, rect(), Look{m_indicatorColor, m_backgroundColor, m_indicatorWidth, m_clockwise}, m_percentage,
                   text);
}

void VQCircularIndicator::paintIndicator(QPainter &painter, const QRectF &r, const Look &look, double p,
                                         const std::optional<AttributedString> &text)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(r.topLeft());

    const double width = look.indicatorWidth;
    const QPointF centre(r.width() / 2, r.height() / 2);
    const double radius = r.height() / 2 - width;

    const QColor wedgeColor = look.indicatorColor.isValid() ? look.indicatorColor : QColor(Qt::black);
    painter.fillPath(wedge(centre, radius, 450, 450 - 360 * p, look.clockwise), wedgeColor);
    painter.fillPath(wedge(centre, radius, 450, 90, look.clockwise), QColor::fromRgbF(1, 1, 1, 0.2f));
    if (width >= 0)
        painter.fillPath(wedge(centre, r.height() / 2 - 2 * width, 450, 90, look.clockwise), look.backgroundColor);

    if (text && !text->text.isEmpty()) {
        const QFontMetricsF metrics(text->attributes.font);
        const QSizeF size = metrics.size(Qt::TextSingleLine, text->text);
        painter.setFont(text->attributes.font);
        painter.setPen(text->attributes.color);
        painter.drawText(QRectF(QPointF(r.width() / 2 - size.width() / 2, r.height() / 2 - size.height() / 2), size),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text->text);
    }
    painter.restore();
}
