/*
 * Runs one HTTP GET on a thread of its own and appends each received chunk to a text guarded by
 * m_mutex, waking the condition variable each time. WaitFor, WaitEnded, Ended and Text read that
 * shared state under the same lock. Close sets the quit flag and then joins the thread.
 */
#include "tests/support/EventStreamReader.h"

#include <chrono>

namespace testsupport {

EventStreamReader::EventStreamReader(int port, std::string path, HttpFields headers)
    : m_thread([this, port, path = std::move(path), headers = std::move(headers)] {
          HttpClient client("127.0.0.1", port);
          client.SetTimeout(std::chrono::seconds(5));
          // Returning false from the chunk callback asks the client to stop, so a Close takes
          // effect only when the next chunk arrives.
          client.Get(path, headers, [this](const char* data, std::size_t size) {
              std::lock_guard lock(m_mutex);
              m_text.append(data, size);
              m_changed.notify_all();
              return !m_quit.load();
          });
          // m_ended is set whenever Get returns, however the answer ended.
          std::lock_guard lock(m_mutex);
          m_ended = true;
          m_changed.notify_all();
      })
{
}

EventStreamReader::~EventStreamReader()
{
    Close();
}

bool EventStreamReader::WaitFor(const std::string& needle, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before any wait and searches the whole text, so a needle received
    // earlier still returns true at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_text.find(needle) != std::string::npos; });
}

bool EventStreamReader::WaitEnded(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended; });
}

bool EventStreamReader::Ended()
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::string EventStreamReader::Text()
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void EventStreamReader::Close()
{
    // The flag is read only inside the chunk callback, so join waits for the next chunk or for the
    // end of the answer.
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace testsupport
