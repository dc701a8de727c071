#pragma once

#include <QString>

class ViewController;

// A transition from one screen to another, made by the storyboard when a
// controller performs a segue. The source prepares it (prepareForSegue) and
// then perform() presents the destination.
class StoryboardSegue
{
public:
    StoryboardSegue(const QString &identifier, ViewController *source, ViewController *destination);
    virtual ~StoryboardSegue() = default;

    QString identifier() const { return m_identifier; }
    ViewController *sourceController() const { return m_source; }
    ViewController *destinationController() const { return m_destination; }

    virtual void perform() = 0;

private:
    QString m_identifier;
    ViewController *m_source;
    ViewController *m_destination;
};

// Presents the destination over the source with the fade animator.
class MyCustomSegue : public StoryboardSegue
{
public:
    using StoryboardSegue::StoryboardSegue;
    void perform() override;
};

// Presents the destination over the source, sliding in from the right.
class JXPushSegue : public StoryboardSegue
{
public:
    using StoryboardSegue::StoryboardSegue;
    void perform() override;
};

// Presents the destination in an application-modal window.
class ModalWindowSegue : public StoryboardSegue
{
public:
    using StoryboardSegue::StoryboardSegue;
    void perform() override;
};

// Opens the destination as the content of a new window of its own (it has
// no presenting controller; closing the window takes it down).
class ShowSegue : public StoryboardSegue
{
public:
    using StoryboardSegue::StoryboardSegue;
    void perform() override;
};
