#pragma once

#include <QScrollArea>

// A scroll view that never scrolls by the mouse wheel itself: every wheel
// event goes on to the view that holds it, so the enclosing screen scrolls.
class VorlanCollectionView : public QScrollArea
{
    Q_OBJECT

public:
    explicit VorlanCollectionView(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
