#pragma once

#include <mutex>
#include <utility>

// A table of hooks that a higher layer fills and any thread reads: each read
// hands out a copy under the table's lock, so a hook replaced meanwhile
// never runs half-assigned.
template <typename Table>
class LockedHooks
{
public:
    template <typename T>
    T get(T Table::*member)
    {
        std::lock_guard lock(m_mutex);
        return m_table.*member;
    }

    template <typename T>
    void set(T Table::*member, T value)
    {
        std::lock_guard lock(m_mutex);
        m_table.*member = std::move(value);
    }

private:
    std::mutex m_mutex;
    Table m_table;
};
