/*
 * Builds screens from registered factories and joins them by named segues. Each controller made
 * here is stamped with its storyboard and scene identifier; segueWithIdentifier() later reads that
 * identifier from the source to find the scene's segues, so factories and segues have to be
 * registered before they are asked for.
 */
#include "ui/Storyboard.h"

#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"

#include <QDebug>

Storyboard::Storyboard(const QString &name)
    : m_name(name)
{
}

Storyboard::~Storyboard() = default;

void Storyboard::registerController(const QString &identifier, Factory factory)
{
    if (identifier.isEmpty() || !factory)
        return;
    // A second registration under the same identifier replaces the first.
    m_factories.insert(identifier, std::move(factory));
}

void Storyboard::registerSegue(const QString &source, const QString &identifier, const QString &destination, SegueKind kind)
{
    if (source.isEmpty() || identifier.isEmpty() || destination.isEmpty())
        return;
    m_segues[source].insert(identifier, Segue{destination, kind});
}

bool Storyboard::hasSegue(const QString &source, const QString &identifier) const
{
    // An unknown source gives an empty table, hence false, and adds no entry.
    return m_segues.value(source).contains(identifier);
}

ViewController *Storyboard::instantiateControllerWithIdentifier(const QString &identifier)
{
    const auto it = m_factories.constFind(identifier);
    if (it == m_factories.constEnd()) {
        qWarning().noquote() << "Storyboard" << m_name << "has no scene" << identifier;
        return nullptr;
    }
    ViewController *controller = (*it)();
    if (controller) {
        // Set after the factory returns, so the controller's constructor cannot rely on either
        // value.
        controller->m_storyboard = this;
        controller->m_storyboardIdentifier = identifier;
    }
    return controller;
}

ViewController *Storyboard::instantiateInitialController()
{
    return m_initial.isEmpty() ? nullptr : instantiateControllerWithIdentifier(m_initial);
}

std::unique_ptr<StoryboardSegue> Storyboard::segueWithIdentifier(const QString &identifier, ViewController *source)
{
    if (!source)
        return nullptr;
    // Checked before anything is built, so an unknown segue costs no destination controller.
    const auto scene = m_segues.constFind(source->storyboardIdentifier());
    if (scene == m_segues.constEnd() || !scene->contains(identifier))
        return nullptr;
    // A copy, so it stays valid even if the destination's factory registers more segues and the
    // hash is rearranged.
    const Segue segue = scene->value(identifier);
    ViewController *destination = instantiateControllerWithIdentifier(segue.destination);
    if (!destination)
        return nullptr;
    switch (segue.kind) {
    case SegueKind::Fade:
        return std::make_unique<MyCustomSegue>(identifier, source, destination);
    case SegueKind::Push:
        return std::make_unique<JXPushSegue>(identifier, source, destination);
    case SegueKind::ModalWindow:
        return std::make_unique<ModalWindowSegue>(identifier, source, destination);
    case SegueKind::Show:
        return std::make_unique<ShowSegue>(identifier, source, destination);
    }
    // Reached only by a kind outside the enumeration; each listed kind returns above.
    return nullptr;
}
