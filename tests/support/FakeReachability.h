#pragma once

#include "platform/Reachability.h"

#include <atomic>

// Connectivity as the test sets it. Installs itself while it lives.
class FakeReachability : public Reachability
{
public:
    explicit FakeReachability(bool online = true);
    ~FakeReachability() override;

    void setOnline(bool online) { m_online = online; }
    int askedCount() const { return m_asked; }

    bool isInternetReachable() override;

private:
    std::atomic<bool> m_online;
    std::atomic<int> m_asked{0};
};
