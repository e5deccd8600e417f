// The host's open client sockets, so that stopping can close them all.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace skinhost {

// A connection or event stream; Close may be called from any thread and
// ends it soon (its socket is closed on its own strand).
class CSession {
public:
    virtual ~CSession() = default;
    virtual void Close() = 0;
};

class CSessions {
public:
    // False once CloseAll has run: the session must end at once.
    bool Add(std::weak_ptr<CSession> session);
    // Closes every session added so far and refuses later ones.
    void CloseAll();

private:
    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<std::weak_ptr<CSession>> m_sessions;
    std::size_t m_pruneAt = 64;
};

} // namespace skinhost
