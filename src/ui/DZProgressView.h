#pragma once

#include <QRectF>
#include <QWidget>

class LottieAnimationView;
class QLabel;

// The loader overlay: a dimming background over the whole host view and, in
// a loader box in its middle, the looping "preloader" animation with white
// text beneath it: a download percentage and a progress message, which
// wraps onto as many lines as it needs (the box grows to hold them).
// Made, given text, started, stopped and removed by Utility's loader
// operations on the main thread.
//
// Positions inside the loader box follow the layout's convention: y is
// measured upward from the box's bottom edge.
class DZProgressView : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint64 LoaderTag = 29000;
    static constexpr int AnimationBandHeight = 150;
    static constexpr int PercentageLabelY = 80;
    static constexpr int MessageLabelY = 5;
    static constexpr int MessageOnlyLabelY = 25;

    // A loader covering `frame` of its parent.
    explicit DZProgressView(const QRect &frame, QWidget *parent = nullptr);

    // Colours and fonts (run by construction).
    void themeCustomizations();

    // Plays the animation from where it is; stopAnimating() pauses it there.
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    // Sets the texts (either may be empty), shows or hides the labels and
    // lays them and the animation out. The percentage reads "<P> %".
    void setTextWithDownloadPercentage(const QString &percentage, const QString &message);

    QWidget *backgroundView() const { return m_backgroundView; }
    QWidget *viewLoader() const { return m_viewLoader; }
    QLabel *labelDownloadPercentage() const { return m_labelDownloadPercentage; }
    QLabel *labelProgressMessage() const { return m_labelProgressMessage; }
    LottieAnimationView *animationView() const { return m_animationView; }

    qint64 Tag() const;
    void setTag(qint64 tag);

    // A child's frame in the loader box, y upward from the box's bottom.
    QRectF frameInLoaderBox(const QWidget *child) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setFrameInLoaderBox(QWidget *child, const QRectF &frame);
    QRectF animationBand() const;
    void layoutLoaderBox();

    // Children of this view, living as long as it does.
    QWidget *m_backgroundView = nullptr;
    QWidget *m_viewLoader = nullptr;
    QLabel *m_labelDownloadPercentage = nullptr;
    QLabel *m_labelProgressMessage = nullptr;
    LottieAnimationView *m_animationView = nullptr;
};
