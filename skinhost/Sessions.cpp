/*
 * Keeps weak references to the open sessions under one mutex, so that CloseAll can close whichever
 * of them are still alive. Add drops expired entries whenever the list reaches m_pruneAt, and once
 * CloseAll has set m_closed every later Add is refused.
 */
#include "skinhost/Sessions.h"

#include <algorithm>

namespace skinhost {

bool CSessions::Add(std::weak_ptr<CSession> session)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    if (m_sessions.size() >= m_pruneAt) {
        std::erase_if(m_sessions, [](const std::weak_ptr<CSession>& s) { return s.expired(); });
        // The next prune comes at twice the survivors and at least 64: with 40 left it is at 64
        // again, with 100 left it is at 200.
        m_pruneAt = std::max<std::size_t>(64, m_sessions.size() * 2);
    }
    m_sessions.push_back(std::move(session));
    return true;
}

void CSessions::CloseAll()
{
    // Closed outside the lock: the last reference to a session may go here.
    std::vector<std::shared_ptr<CSession>> live;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (const auto& weak : m_sessions)
            if (auto session = weak.lock())
                live.push_back(std::move(session));
        m_sessions.clear();
    }
    for (const auto& session : live)
        session->Close();
}

} // namespace skinhost
