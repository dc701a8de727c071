#pragma once

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

// A function a lower layer calls and a higher layer fills in at start-up
// (the wiring). Every hook has a name and is listed in one registry, so a
// test of the real wiring can name each hook left unset; calling a hook
// that is unset does nothing and returns a default value, and logs an error
// with its name (once until the hook is set again: a hook called per row
// would otherwise flood the log).
//
// Hooks are objects of namespace scope (constructed before main, never
// destroyed before the program ends); set and call from any thread: a call
// runs a copy taken under the hook's lock.
class HookBase
{
public:
    const char *name() const { return m_name; }
    virtual bool isSet() const = 0;

    // Names of every registered hook, and of those not set.
    static QStringList allNames();
    static QStringList unsetNames();

    HookBase(const HookBase &) = delete;
    HookBase &operator=(const HookBase &) = delete;

protected:
    explicit HookBase(const char *name);
    ~HookBase();
    void reportUnset() const;
    void rearmReport() { m_reported = false; }

private:
    const char *m_name;
    mutable std::atomic<bool> m_reported{false};
};

template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> final : public HookBase
{
public:
    using Function = std::function<R(Args...)>;

    explicit Hook(const char *name)
        : HookBase(name)
    {
    }

    void set(Function function)
    {
        {
            std::lock_guard lock(m_mutex);
            m_function = std::move(function);
        }
        rearmReport();
    }

    Function get() const
    {
        std::lock_guard lock(m_mutex);
        return m_function;
    }

    bool isSet() const override
    {
        std::lock_guard lock(m_mutex);
        return bool(m_function);
    }

    R operator()(Args... args) const
    {
        const Function function = get();
        if (!function) {
            reportUnset();
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R();
        }
        return function(std::forward<Args>(args)...);
    }

private:
    mutable std::mutex m_mutex;
    Function m_function;
};
