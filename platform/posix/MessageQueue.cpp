/*
 * Provides a FIFO of posted messages and tasks shared between threads, in the manner of a Windows
 * message loop. Posters append under the mutex and wake one waiter on the condition variable. A
 * consumer takes entries with GetMessage, which blocks, or PeekMessage, which can wait for a
 * bounded time. A quit is an ordinary entry that keeps its place after earlier posts, and its exit
 * code is also kept for QuitCode. A process-wide atomic pointer names the main queue.
 */
#include "platform/MessageQueue.h"

#include <atomic>
#include <chrono>

namespace platform {

bool CMessageQueue::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(MSG{message, wParam, lParam, {}});
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    m_ready.notify_one();
    return true;
}

bool CMessageQueue::PostTask(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        // A task travels as message 0 carrying the function.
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
    // Blocks without limit until an entry exists; the predicate absorbs spurious wakeups. WM_QUIT
    // is still removed and handed back in msg, but the result is false.
    m_ready.wait(lock, [this] { return !m_queue.empty(); });
    msg = std::move(m_queue.front());
    m_queue.pop_front();
    return msg.message != WM_QUIT;
}

bool CMessageQueue::PeekMessage(MSG& msg, unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_queue.empty()) {
        // A zero timeout only polls. wait_for with a predicate returns false when the queue is
        // still empty as time runs out.
        if (timeoutMs == 0 ||
            !m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); }))
            return false;
    }
    msg = std::move(m_queue.front());
    m_queue.pop_front();
    // Unlike GetMessage, this returns true for WM_QUIT too, so the caller has to look at
    // msg.message.
    return true;
}

bool CMessageQueue::RemoveQuit()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->message == WM_QUIT) {
            // Only the first quit entry goes, and m_quitCode keeps its value.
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
