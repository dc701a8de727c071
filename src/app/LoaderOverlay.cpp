/*
 * Turns each loader call into a task on the main queue, which hands the captured arguments to the
 * installed presenter or logs an error when there is none.
 */
#include "app/LoaderOverlay.h"

#include "util/DispatchQueue.h"

#include <QDebug>

#include <atomic>

namespace {

std::atomic<LoaderPresenter *> gPresenter{nullptr};

template <typename Work>
void onPresenter(const char *operation, Work work)
{
    // The presenter is looked up when the task runs, not when it is queued, so one installed in
    // between still gets the call. operation is kept as a bare pointer and must outlive the task,
    // as a string literal does.
    DispatchQueue::main().async([operation, work = std::move(work)] {
        if (LoaderPresenter *presenter = gPresenter.load())
            work(*presenter);
        else
            qCritical().noquote() << QStringLiteral("Loader %1: no loader presenter is installed").arg(QLatin1String(operation));
    });
}

} // namespace

void LoaderOverlay::start(const QString &message, const QString &progress, Host host)
{
    onPresenter("start", [host, message, progress](LoaderPresenter &presenter) { presenter.start(host, message, progress); });
}

void LoaderOverlay::update(const QString &message, const QString &progress)
{
    onPresenter("update", [message, progress](LoaderPresenter &presenter) { presenter.update(message, progress); });
}

void LoaderOverlay::stop(Host host)
{
    onPresenter("stop", [host](LoaderPresenter &presenter) { presenter.stop(host); });
}

LoaderPresenter *LoaderPresenter::current()
{
    return gPresenter.load();
}

void LoaderPresenter::setCurrent(LoaderPresenter *presenter)
{
    gPresenter = presenter;
}
