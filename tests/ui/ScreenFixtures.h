#pragma once

#include "ui/PresentationAnimator.h"
#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"
#include "app/Utility.h"

#include <QPushButton>
#include <QStringList>

// Screens for the tests: each records its life cycle in a log shared by all
// of them ("<Class>:<event>"), holds one button (to see it disabled) and
// registers on the controller stack from viewDidLoad, as the real screens do.
class RecordingScreen : public ViewController
{
    Q_OBJECT

public:
    explicit RecordingScreen(QWidget *parent = nullptr)
        : ViewController(parent)
        , button(new QPushButton(QStringLiteral("Go"), this))
    {
    }

    static QStringList &log()
    {
        static QStringList entries;
        return entries;
    }
    // The log entries of one kind of event, as the class names that had it.
    static QStringList screensWith(const QString &event)
    {
        QStringList names;
        for (const QString &entry : log()) {
            if (entry.endsWith(u':' + event))
                names << entry.section(u':', 0, 0);
        }
        return names;
    }

    QString name() const { return QString::fromLatin1(metaObject()->className()); }

    void viewDidLoad() override
    {
        record(QStringLiteral("viewDidLoad"));
        if (registers)
            Utility::presentViewController(this);
    }
    void viewWillAppear() override { record(QStringLiteral("viewWillAppear")); }
    void viewDidAppear() override { record(QStringLiteral("viewDidAppear")); }
    void viewWillDisappear() override { record(QStringLiteral("viewWillDisappear")); }
    void viewDidDisappear() override { record(QStringLiteral("viewDidDisappear")); }
    void prepareForSegue(StoryboardSegue *segue, QObject *sender) override
    {
        record(QStringLiteral("prepareForSegue"));
        preparedSegue = segue->identifier();
        preparedSender = sender;
        destinationLoadedWhenPrepared = segue->destinationController()->isViewLoaded();
        preparedDestination = segue->destinationController();
    }

    QPushButton *button;
    bool registers = true;
    QString preparedSegue;
    QObject *preparedSender = nullptr;
    ViewController *preparedDestination = nullptr;
    bool destinationLoadedWhenPrepared = false;

private:
    void record(const QString &event) { log() << name() + u':' + event; }
};

class SplashScreen : public RecordingScreen
{
    Q_OBJECT
public:
    using RecordingScreen::RecordingScreen;
};

class TestLoginScreen : public RecordingScreen
{
    Q_OBJECT
public:
    using RecordingScreen::RecordingScreen;
};

class TestLibraryScreen : public RecordingScreen
{
    Q_OBJECT
public:
    using RecordingScreen::RecordingScreen;
};

// A kind of library screen: unwinding to TestLibraryScreen stops at it.
class DetailScreen : public TestLibraryScreen
{
    Q_OBJECT
public:
    using TestLibraryScreen::TestLibraryScreen;
};

// Presents at once over the presenting view and takes down at once.
class InstantAnimator : public PresentationAnimator
{
public:
    void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) override
    {
        presented->setParent(presenting);
        presented->setGeometry(presenting->rect());
        presented->show();
    }
    void animateDismissalOfViewController(ViewController *presented, ViewController *) override
    {
        presented->removeFromSuperview();
    }
};
