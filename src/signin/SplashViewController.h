#pragma once

#include "ui/ViewController.h"

class QLabel;

// The first screen of the main window and the root of the controller stack.
// Two seconds after it loads it routes the user: a stored session is
// restored and the library opens; during an upgrade the login window opens
// and the stored user is signed in again automatically; with no stored user
// the login window opens. A sign-out that finds no login window returns here
// and leaves for the login window again. Main thread.
class SplashViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr int RouteDelayMs = 2000;
    static constexpr int StepDelayMs = 1000;

    explicit SplashViewController(QWidget *parent = nullptr);
    ~SplashViewController() override;

    QLabel *imageViewLogo = nullptr;

    void viewDidLoad() override;
    void launchRootView();
    void goWithPersistentLogin();
    void goWithNewUserLogin();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void reinstallReaderAndSignIn();
    // Hides the logo once the screen presented over the splash covers it.
    void hideLogoOnceCovered();
};
