#include "app/AlertPresenter.h"

#include <atomic>

namespace {

std::atomic<AlertPresenter *> gInstalled{nullptr};

} // namespace

AlertPresenter *AlertPresenter::current()
{
    return gInstalled.load();
}

void AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    gInstalled = presenter;
}
