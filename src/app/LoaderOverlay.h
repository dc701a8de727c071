#pragma once

#include <QString>

// The loader overlay of the main window, for code below the screens: it
// names no widget. The overlay covers the main window's content, or the
// whole window where the host says so.
//
// Every operation may be called from any thread and returns at once; the
// work runs later on the main queue, in call order with every other loader
// change. The content holds at most one loader: a second start changes the
// text of the first.
class LoaderOverlay
{
public:
    enum class Host { Content, Window };

    static void start(const QString &message = QString(), const QString &progress = QString(), Host host = Host::Content);
    static void update(const QString &message, const QString &progress);
    // Removes every loader of the host, then runs the sync finish check.
    static void stop(Host host = Host::Content);
};

// The seam behind LoaderOverlay, installed by the screen layer at start-up.
// Called on the main thread only.
class LoaderPresenter
{
public:
    virtual ~LoaderPresenter() = default;
    virtual void start(LoaderOverlay::Host host, const QString &message, const QString &progress) = 0;
    virtual void update(const QString &message, const QString &progress) = 0;
    virtual void stop(LoaderOverlay::Host host) = 0;

    // The presenter installed, or none (a loader change then logs an error
    // and shows nothing).
    static LoaderPresenter *current();
    static void setCurrent(LoaderPresenter *presenter);
};
