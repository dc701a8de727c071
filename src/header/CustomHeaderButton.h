#pragma once

#include <QFrame>
#include <QPixmap>
#include <QVariantMap>

class QLabel;
class QPushButton;

// One option of the header bar: icon, title, round count badge, background
// image and a transparent button over all of it that receives the tap. The
// header fills it from its option record (see HeaderOptions.h). Main thread.
class CustomHeaderButton : public QFrame
{
    Q_OBJECT

public:
    static constexpr int IconSize = 26;
    static constexpr int BadgeHeight = 18;

    explicit CustomHeaderButton(const QRect &frame, QWidget *parent = nullptr);

    QLabel *imageViewHeaderButton = nullptr;
    QLabel *labelHeaderButtonTitle = nullptr;
    QLabel *labelHeaderButtonBadge = nullptr;
    QPushButton *btnHeaderButtonAction = nullptr;
    QLabel *imageViewBackground = nullptr;

    // The record the view shows: a copy, so it never outlives its data.
    QVariantMap dictInfo() const { return m_dictInfo; }
    void setDictInfo(const QVariantMap &record) { m_dictInfo = record; }

    // Badge and title look.
    void themeCustomizations();
    // The icon of the record's "selectedImage", or of its "Image".
    void setselected();
    void setDeselected();

    // Shows the badge with the count's badge text, or hides and empties it
    // for an empty count.
    void setBadgeCount(const QString &count);

    // An image of the resources by the name a record gives ("sync_icon");
    // a null pixmap for an empty or unknown name.
    static QPixmap imageNamed(const QString &name);
    // The font of the title under the icon.
    static QFont titleFont();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    QVariantMap m_dictInfo;
};
