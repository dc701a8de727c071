#pragma once

#include <QFrame>
#include <QPushButton>

// The round profile picture: the image fills the circle, with a ring round
// its edge.
class ProfilePictureButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int BorderWidth = 3;

    explicit ProfilePictureButton(QWidget *parent = nullptr);

    void setPicture(const QPixmap &picture);
    QPixmap picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

// The header's profile box: the user's round picture and, beside it, the
// user's name, which opens the main menu. The name is set once, when the box
// is made. Main thread.
class CustomHeaderProfileBox : public QFrame
{
    Q_OBJECT

public:
    // The picture button as designed; the header makes it square.
    static constexpr QRect PictureFrame{8, 15, 40, 36};

    explicit CustomHeaderProfileBox(const QRect &frame, QWidget *parent = nullptr);
    ~CustomHeaderProfileBox() override;

    ProfilePictureButton *btnProfilePic = nullptr;
    QPushButton *btnUsername = nullptr;

    // The user's first and last name from the app settings, joined by a
    // blank, as the name button's title.
    void themeCustomizations();
    // The full name (the button may show it shortened).
    QString userName() const { return m_userName; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    QString m_userName;
};
