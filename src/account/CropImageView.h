#pragma once

#include "ui/YBSelectionBorder.h"

#include <QImage>
#include <QWidget>

// A picture scaled down to fit (never up), centred, undistorted, over an
// empty background: what the crop is taken from.
class PlainImageView : public QWidget
{
    Q_OBJECT

public:
    explicit PlainImageView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    // Where the picture is drawn, in the view's (Qt) coordinates.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

// The same picture with a movable, resizable selection frame over it. The
// frame starts at (100, 100) with a size of 200 by 200, measured from the
// view's bottom-left corner.
class CropImageView : public PlainImageView
{
    Q_OBJECT

public:
    explicit CropImageView(QWidget *parent = nullptr);

    YBSelectionBorder &cropMarker() { return m_cropMarker; }
    const YBSelectionBorder &cropMarker() const { return m_cropMarker; }
    bool isDrawCropMarker() const { return m_isDrawCropMarker; }
    void setIsDrawCropMarker(bool draw) { m_isDrawCropMarker = draw; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    YBSelectionBorder m_cropMarker;
    bool m_isDrawCropMarker = true;
};
