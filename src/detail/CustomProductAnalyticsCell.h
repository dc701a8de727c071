#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// One tile of the reading-analytics panel (160 high, at least 100 wide): the
// kind's image and title over a line, and the count below. Tiles only
// display.
class CustomProductAnalyticsCell : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Width = 100;
    static constexpr int Height = 160;

    explicit CustomProductAnalyticsCell(QWidget *parent = nullptr);

    QPushButton *btnAnnotationType = nullptr;
    QLabel *labelAnnotationStats = nullptr;

    // Image, title and count of a tile record; the tile widens to show the
    // title whole at the one size every title has.
    void configure(const QString &title, const QString &stats, const QString &image);
    // The tiles of one panel share one width: the widest any of them needs.
    static void shareWidth(const QList<CustomProductAnalyticsCell *> &cells);
    void themeCustomizations();

private:
    void setTileWidth(int width);
};
