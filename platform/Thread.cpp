#include "platform/Thread.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

// The worker is suspended by parking it at its next poll point, as on every
// platform of the updater, rather than with SuspendThread: a thread stopped
// at an arbitrary instruction may hold the heap's lock or a half-written
// message, and the window thread would then block on it.

namespace platform {

namespace {
std::atomic<std::intptr_t> g_nextHandle{1};
}

std::intptr_t BeginThread(std::function<void()> proc, std::atomic<std::intptr_t>* publish)
{
    const std::intptr_t handle = g_nextHandle.fetch_add(1);
    auto published = std::make_shared<std::promise<void>>();
    std::shared_future<void> ready = published->get_future().share();
    try {
        std::thread([proc = std::move(proc), ready]() mutable {
            ready.wait();
            proc();
        }).detach();
    } catch (const std::system_error&) {
        return INVALID_THREAD_HANDLE;
    }
    if (publish)
        publish->store(handle);
    published->set_value();
    return handle;
}

bool CSuspendGate::Suspend()
{
    std::lock_guard lock(m_mutex);
    ++m_count;
    return true;
}

bool CSuspendGate::Resume()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_count == 0)
            return true;
        if (--m_count > 0)
            return true;
    }
    m_resumed.notify_all();
    return true;
}

void CSuspendGate::Poll()
{
    std::unique_lock lock(m_mutex);
    m_resumed.wait(lock, [this] { return m_count == 0; });
}

bool CSuspendGate::IsSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_count > 0;
}

void CSuspendGate::Reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_count = 0;
    }
    m_resumed.notify_all();
}

} // namespace platform
