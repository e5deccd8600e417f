#include "update/StreamHasher.h"

CStreamHasher::CStreamHasher() : m_thread([this] { Hash(); }) {}

CStreamHasher::~CStreamHasher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_one();
    m_thread.join();
}

void CStreamHasher::Hash()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_spans.empty(); });
        if (m_spans.empty())
            return;
        const Span span = m_spans.front();
        m_spans.pop_front();
        m_busy = true;
        lock.unlock();
        m_sha.Update(span.data, span.size);
        lock.lock();
        m_busy = false;
        if (m_spans.empty())
            m_done.notify_all();
    }
}

void CStreamHasher::Add(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    m_size += size;
    {
        std::lock_guard lock(m_mutex);
        m_spans.push_back({static_cast<const unsigned char*>(data), size});
    }
    m_work.notify_one();
}

void CStreamHasher::Drain()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_spans.empty() && !m_busy; });
}

platform::Sha256Digest CStreamHasher::Digest()
{
    Drain();
    m_size = 0;
    return m_sha.Final();
}

void CStreamHasher::Restart()
{
    Drain();
    m_sha.Final();
    m_size = 0;
}
