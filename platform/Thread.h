// Threads: start, and suspension at poll points.
//
// A suspended thread parks at its next poll point (CSuspendGate::Poll) until
// it is resumed, on every platform: POSIX has no way to suspend another
// thread, and Windows' SuspendThread would stop it wherever it is, perhaps
// holding a lock that the window thread then waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

inline constexpr std::intptr_t INVALID_THREAD_HANDLE = -1;

// Starts proc on a new detached thread with the default stack size and
// returns its handle (never -1), or -1 when no thread can be started. When
// publish is given, the handle is stored there before proc begins, so proc
// may clear it at its end without racing the store.
std::intptr_t BeginThread(std::function<void()> proc, std::atomic<std::intptr_t>* publish = nullptr);

// The suspension state of one thread, nested as Windows counts it: each
// Suspend needs a Resume.
class CSuspendGate {
public:
    // True when done (a Resume of a thread that is not suspended does
    // nothing).
    bool Suspend();
    bool Resume();
    // Called by the thread itself: blocks while suspended.
    void Poll();
    bool IsSuspended() const;
    // Lets the thread go whatever the count (when it ends).
    void Reset();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_resumed;
    int m_count = 0;
};

} // namespace platform
