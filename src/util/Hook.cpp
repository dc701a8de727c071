/*
 * Keeps one process-wide list of hooks, which the base constructor enters and the destructor
 * leaves. The two name listings walk it under the registry's mutex and return sorted copies.
 * Reporting a call to an unset hook uses the hook's own flag and takes no registry lock.
 */
#include "util/Hook.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace {

struct Registry
{
    std::mutex mutex;
    std::vector<const HookBase *> hooks;
};

// Created on first use, so hooks of any file can register before main.
Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

HookBase::HookBase(const char *name)
    : m_name(name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.hooks.push_back(this);
}

HookBase::~HookBase()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.hooks.erase(std::remove(r.hooks.begin(), r.hooks.end(), this), r.hooks.end());
}

void HookBase::reportUnset() const
{
    // The exchange lets just one of several concurrent callers log; the flag stays up until set()
    // lowers it.
    if (m_reported.exchange(true))
        return;
    qCritical().noquote() << "Hook" << m_name << "is called but was never set; nothing is done";
}

QStringList HookBase::allNames()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names;
    for (const HookBase *hook : r.hooks)
        names << QString::fromUtf8(hook->name());
    names.sort();
    return names;
}

QStringList HookBase::unsetNames()
{
    // Lock order is the registry first, then each hook's own mutex inside isSet().
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names;
    for (const HookBase *hook : r.hooks) {
        if (!hook->isSet())
            names << QString::fromUtf8(hook->name());
    }
    names.sort();
    return names;
}
