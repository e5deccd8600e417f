#include "platform/MessageQueue.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {
// A reader that handled a message less than this long ago is in a timed
// wait and picks up numbered messages by itself: a stream of progress
// messages then wakes it at most once per period instead of once each.
constexpr auto kLazyWake = std::chrono::milliseconds(10);
} // namespace

bool CMessageQueue::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    bool wake = true;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(MSG{message, wParam, lParam, {}});
        wake = message == WM_QUIT || std::chrono::steady_clock::now() - m_lastActive >= kLazyWake;
    }
    if (wake)
        m_ready.notify_one();
    return true;
}

bool CMessageQueue::WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline)
{
    while (m_queue.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        auto until = deadline;
        if (now - m_lastActive < kLazyWake && m_lastActive + kLazyWake < until)
            until = m_lastActive + kLazyWake;
        if (until == std::chrono::steady_clock::time_point::max())
            m_ready.wait(lock);
        else
            m_ready.wait_until(lock, until);
    }
    return true;
}

bool CMessageQueue::PostTask(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(MSG{0, 0, 0, std::move(task)});
    }
    m_ready.notify_one();
    return true;
}

void CMessageQueue::PostQuitMessage(int exitCode)
{
    {
        std::lock_guard lock(m_mutex);
        m_quitCode = exitCode;
        m_queue.push_back(MSG{WM_QUIT, static_cast<WPARAM>(exitCode), 0, {}});
    }
    m_ready.notify_one();
}

bool CMessageQueue::GetMessage(MSG& msg)
{
    std::unique_lock lock(m_mutex);
    WaitLocked(lock, std::chrono::steady_clock::time_point::max());
    msg = std::move(m_queue.front());
    m_queue.pop_front();
    m_lastActive = std::chrono::steady_clock::now();
    return msg.message != WM_QUIT;
}

bool CMessageQueue::PeekMessage(MSG& msg, unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!WaitLocked(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)))
        return false;
    msg = std::move(m_queue.front());
    m_queue.pop_front();
    m_lastActive = std::chrono::steady_clock::now();
    return true;
}

bool CMessageQueue::RemoveQuit()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->message == WM_QUIT) {
            m_queue.erase(it);
            return true;
        }
    }
    return false;
}

int CMessageQueue::QuitCode() const
{
    std::lock_guard lock(m_mutex);
    return m_quitCode;
}

namespace {
std::atomic<CMessageQueue*> g_mainQueue{nullptr};
}

CMessageQueue* MainQueue() { return g_mainQueue.load(); }
void SetMainQueue(CMessageQueue* queue) { g_mainQueue.store(queue); }

} // namespace platform
