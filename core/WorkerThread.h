// The worker-thread base: one long job beside the window.
#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <string>

// Runs one long job (Run) on a thread of its own beside the window.
//
// Threads: Start, Stop, Suspend and Resume are called by the window thread;
// Run runs on the worker. The worker must call StopRequested() at every
// poll point (chunks, lines, entries): that is also where a suspended worker
// parks until it is resumed. Misuse ends the process (FatalError, empty
// text, codes 84, 93, 116, 117, 122, 123).
class CWorkerThread {
public:
    CWorkerThread() = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    virtual ~CWorkerThread();

    virtual bool Start();
    virtual void Stop(std::uint32_t limitMs);
    virtual void Run() = 0;

    void Suspend();
    void Resume();

    // Poll point of the worker: parks while suspended, then reports the
    // stop request.
    bool StopRequested();
    bool IsRunning() const { return m_threadHandle.load() != -1; }

    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::intptr_t> m_threadHandle{-1};

private:
    void ThreadProc();

    platform::CSuspendGate m_gate;
    // Thread procedures started and not yet past their last access to the
    // object (an old one may still be finishing when Start runs again); the
    // destructor waits for none.
    std::atomic<int> m_activeProcs{0};
};
