/*
 * Each perform() hands the destination to the source controller to present, with a fresh animator
 * or as a modal window, except in ShowSegue, which builds a separate window and never asks the
 * source to present.
 */
#include "ui/StoryboardSegue.h"

#include "ui/PresentationAnimator.h"
#include "ui/ScreenWindow.h"
#include "ui/ViewController.h"

StoryboardSegue::StoryboardSegue(const QString &identifier, ViewController *source, ViewController *destination)
    : m_identifier(identifier)
    , m_source(source)
    , m_destination(destination)
{
}

void MyCustomSegue::perform()
{
    sourceController()->presentViewController(destinationController(), std::make_shared<MyCustomAnimator>());
}

void JXPushSegue::perform()
{
    sourceController()->presentViewController(destinationController(), std::make_shared<JXPushAnimator>());
}

void ModalWindowSegue::perform()
{
    sourceController()->presentViewControllerAsModalWindow(destinationController());
}

void ShowSegue::perform()
{
    // The title and size are copied from the source's window, so the source must have one when
    // this runs.
    QWidget *sourceWindow = sourceController()->window();
    auto *window = new ScreenWindow;
    window->setWindowTitle(sourceWindow->windowTitle());
    window->resize(sourceWindow->size());
    window->setContentViewController(destinationController());
    window->show();
}
