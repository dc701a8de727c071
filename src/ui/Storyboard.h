#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class StoryboardSegue;
class ViewController;

// The screens of the program by identifier, and the segues between them.
// Scenes and segues are registered explicitly at start-up (see
// MainStoryboard); nothing registers itself. Main thread only.
class Storyboard
{
public:
    using Factory = std::function<ViewController *()>;

    enum class SegueKind {
        Fade,        // MyCustomSegue
        Push,        // JXPushSegue
        ModalWindow, // ModalWindowSegue
        Show,        // ShowSegue: a new window
    };

    explicit Storyboard(const QString &name);
    ~Storyboard();

    QString name() const { return m_name; }

    void registerController(const QString &identifier, Factory factory);
    template<class T>
    void registerController(const QString &identifier)
    {
        registerController(identifier, [] { return new T; });
    }
    // A segue of the scene `source` to the scene `destination`.
    void registerSegue(const QString &source, const QString &identifier, const QString &destination, SegueKind kind);

    void setInitialControllerIdentifier(const QString &identifier) { m_initial = identifier; }
    QString initialControllerIdentifier() const { return m_initial; }

    bool hasController(const QString &identifier) const { return m_factories.contains(identifier); }
    bool hasSegue(const QString &source, const QString &identifier) const;

    // A new controller of the scene, its view not loaded yet; none (and a
    // log line) for an unknown identifier.
    ViewController *instantiateControllerWithIdentifier(const QString &identifier);
    ViewController *instantiateInitialController();

    // The segue `identifier` of the source controller's scene, with a new
    // destination controller; none when the scene has no such segue.
    std::unique_ptr<StoryboardSegue> segueWithIdentifier(const QString &identifier, ViewController *source);

private:
    struct Segue
    {
        QString destination;
        SegueKind kind;
    };

    QString m_name;
    QString m_initial;
    QHash<QString, Factory> m_factories;
    QHash<QString, QHash<QString, Segue>> m_segues; // source scene → identifier → segue
};
