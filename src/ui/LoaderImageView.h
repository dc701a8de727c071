#pragma once

#include "util/Scheduler.h"

#include <QLabel>
#include <QStringList>

// An image view that shows the next image of a list of named images every
// half second (the busy dots beside "preparing" messages). Main thread only.
class LoaderImageView : public QLabel
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 500;

    explicit LoaderImageView(QWidget *parent = nullptr);
    ~LoaderImageView() override;

    // Setting the list neither starts, stops nor resets the animation.
    QStringList animatingImagesArray() const { return m_animatingImagesArray; }
    void setAnimatingImagesArray(const QStringList &names) { m_animatingImagesArray = names; }

    // Starts from the first name (shown at the first tick, half a second
    // later); does nothing while running.
    void startAnimating();
    // Stops; the image last shown stays.
    void stopAnimating();
    bool isAnimating() const { return m_timer != 0; }

    // One tick: shows the image at the current index (wrapping to the first
    // past the end) and moves on. With an empty list it shows nothing new.
    void timerMethod();

    qint64 currentImageIndex() const { return m_currentImageIndex; }
    // The name of the image shown last by a tick (empty before the first).
    QString currentImageName() const { return m_currentImageName; }

private:
    Scheduler::TimerId m_timer = 0;
    qint64 m_currentImageIndex = 0;
    QStringList m_animatingImagesArray;
    QString m_currentImageName;
};
