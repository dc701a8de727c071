#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QPushButton;

// The header bar of the full-window web screens: the product-logo button
// that closes the screen, the title, and room for further buttons on the
// right. Light grey, no border; the title in the header blue.
class ScreenHeader : public QFrame
{
    Q_OBJECT

public:
    static constexpr int Height = 56;

    explicit ScreenHeader(QWidget *parent = nullptr);

    QPushButton *backLogoButton() const { return m_backLogo; }
    QLabel *titleLabel() const { return m_title; }

    // A flat icon button on the right, in the order added.
    QPushButton *addToolButton(const QString &objectName, const QString &imageName, const QString &toolTip);

private:
    QPushButton *m_backLogo = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_tools = nullptr;
};
