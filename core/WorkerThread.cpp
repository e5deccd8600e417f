#include "core/WorkerThread.h"

#include "core/FatalError.h"
#include "platform/Kernel.h"

CWorkerThread::~CWorkerThread()
{
    // The owner must not destroy a running job (a derived class stops its
    // job in its own destructor). What is left to wait for here is the end
    // of the thread procedure, whose last stores go to this object.
    if (m_activeProcs.load() > 0) {
        m_stopRequested = true;
        m_gate.Reset();
        while (m_activeProcs.load() > 0)
            platform::Sleep(2);
    }
}

bool CWorkerThread::Start()
{
    if (m_threadHandle.load() != -1)
        FatalError("", 84);
    ++m_activeProcs;
    // The handle is published before Run begins, so a job that ends at once
    // cannot have its "-1" overwritten by this store.
    const std::intptr_t handle = platform::BeginThread([this] { ThreadProc(); }, &m_threadHandle);
    if (handle == platform::INVALID_THREAD_HANDLE) {
        --m_activeProcs;
        m_threadHandle = -1;
    }
    return handle != platform::INVALID_THREAD_HANDLE;
}

void CWorkerThread::ThreadProc()
{
    Run();
    m_gate.Reset();
    m_threadHandle = -1;
    m_stopRequested = false;
    --m_activeProcs;
}

void CWorkerThread::Stop(std::uint32_t limitMs)
{
    if (m_threadHandle.load() == -1)
        FatalError("", 93);
    const std::uint32_t start = platform::GetTickCount();
    const std::uint32_t end = start + limitMs;
    m_stopRequested = true;
    for (;;) {
        if (end != 0xFFFFFFFFu && platform::GetTickCount() > end)
            return;
        if (m_threadHandle.load() == -1)
            return;
        platform::Sleep(2);
        if (!m_stopRequested.load())
            return;
    }
}

void CWorkerThread::Suspend()
{
    if (m_threadHandle.load() == -1)
        FatalError("", 116);
    if (!m_gate.Suspend())
        FatalError("", 117);
}

void CWorkerThread::Resume()
{
    if (m_threadHandle.load() == -1)
        FatalError("", 122);
    if (!m_gate.Resume())
        FatalError("", 123);
}

bool CWorkerThread::StopRequested()
{
    m_gate.Poll();
    return m_stopRequested.load();
}
