#pragma once

#include "ui/ViewController.h"

class QFrame;
class QLabel;
class QPushButton;

// A dialog laid over the screen that presents it: the screen beneath dimmed
// (black at 0.6), a flat button over the whole backdrop that closes the
// dialog, and the content in a white card.
class DimmedDialog : public ViewController
{
    Q_OBJECT

public:
    QPushButton *backdropButton() const { return m_backdrop; }
    QFrame *card() const { return m_card; }

    // The dialog's header look: grey bottom border, dark grey semibold 16.
    static void styleHeader(QLabel *header);
    // Texts of the dialogs: dark grey, the face at the size.
    static void styleText(QLabel *label, const char *face, int size);

protected:
    // The backdrop button and the card get these object names.
    DimmedDialog(const char *backdropName, const char *cardName, QWidget *parent = nullptr);

    // Black at 0.6 over the view, the card filled white.
    void applyBackdropLook();
    // Places the card; the view has its new size.
    virtual void layoutCard() = 0;

    // Escape does what a click on the backdrop does.
    bool escapeKeyPressed() override;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *m_backdrop = nullptr;
    QFrame *m_card = nullptr;
};
