#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

// A plain box of the detail screen: a fill and an optional line border.
class DetailBox : public QWidget
{
    Q_OBJECT

public:
    explicit DetailBox(QWidget *parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color);
    QColor borderColor() const { return m_border; }
    void setBorderColor(const QColor &color);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill = Qt::transparent;
    QColor m_border = Qt::transparent;
    int m_borderWidth = 0;
};

// A button whose image fills it with the title drawn over the image (the
// update button), or that shows only its image, scaled to fill (the
// product's picture).
class DetailImageButton : public QPushButton
{
    Q_OBJECT

public:
    explicit DetailImageButton(QWidget *parent = nullptr);

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
};
