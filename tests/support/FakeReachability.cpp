/*
 * Registers itself as the current Reachability while alive, counting queries and answering with a
 * preset flag.
 */
#include "FakeReachability.h"

FakeReachability::FakeReachability(bool online)
    : m_online(online)
{
    Reachability::setCurrent(this);
}

FakeReachability::~FakeReachability()
{
    Reachability::setCurrent(nullptr);
}

bool FakeReachability::isInternetReachable()
{
    ++m_asked;
    return m_online;
}
