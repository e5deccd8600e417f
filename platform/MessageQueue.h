// Stand-in for a thread's message queue and the window's message loop.
//
// The user-interface thread owns one CMessageQueue and runs GetMessage in a
// loop; every other thread reaches it only by posting: numbered messages
// (the progress and status messages of the update run) or tasks (commands of
// the skin, which must run on the user-interface thread). Messages and tasks
// are handled in the order posted.
//
// Contract: Post* may be called from any thread and never block on the
// receiver. A numbered message posted while the reader is busy with a
// stream of them reaches it within 10 ms; tasks and quit wake it at once. GetMessage blocks until something arrives; it returns false for
// the quit message. RemoveQuit takes a waiting quit message out of the queue
// (a fatal error does this so that its box is not closed at once).
#pragma once

#include "platform/Window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

struct MSG {
    unsigned message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> task; // set for posted tasks (message is 0)
};

constexpr unsigned WM_QUIT = 0x0012;

class CMessageQueue final : public CMessageTarget {
public:
    bool PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    bool PostTask(std::function<void()> task);
    void PostQuitMessage(int exitCode);

    // Blocks until a message is there. False when it is the quit message.
    bool GetMessage(MSG& msg);
    // Like GetMessage, but returns false at once when nothing is queued
    // (or after timeoutMs milliseconds when a timeout is given).
    bool PeekMessage(MSG& msg, unsigned timeoutMs = 0);
    // Takes a waiting quit message out of the queue; true if there was one.
    bool RemoveQuit();
    int QuitCode() const;

private:
    // Waits until a message is queued or the deadline passes (false).
    bool WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<MSG> m_queue;
    int m_quitCode = 0;
    std::chrono::steady_clock::time_point m_lastActive{};
};

// The queue of the application's user-interface thread, or null before the
// main window exists.
CMessageQueue* MainQueue();
void SetMainQueue(CMessageQueue* queue);

} // namespace platform
