#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// One tile of the reading-analytics panel (100 × 160): the kind's image and
// title over a line, and the count below. Tiles only display.
class CustomProductAnalyticsCell : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Width = 100;
    static constexpr int Height = 160;

    explicit CustomProductAnalyticsCell(QWidget *parent = nullptr);

    QPushButton *btnAnnotationType = nullptr;
    QLabel *labelAnnotationStats = nullptr;

    // Image, title and count of a tile record.
    void configure(const QString &title, const QString &stats, const QString &image);
    // The tiles of one panel share one title size: the smallest any of them
    // needs to fit its title.
    static void shareTitleSize(const QList<CustomProductAnalyticsCell *> &cells);
    void themeCustomizations();
};
