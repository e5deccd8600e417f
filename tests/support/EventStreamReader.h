// Reads one event stream (or any long answer) of a loopback server on a
// thread of its own; everything received is kept for WaitFor. The reader
// stops at the next data after Close (or the destructor).
#pragma once

#include "tests/support/HttpClient.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class EventStreamReader {
public:
    EventStreamReader(int port, std::string path, HttpFields headers = {});
    ~EventStreamReader();
    EventStreamReader(const EventStreamReader&) = delete;
    EventStreamReader& operator=(const EventStreamReader&) = delete;

    bool WaitFor(const std::string& needle, int timeoutMs = 5000);
    // True once the answer has ended (closed by the server).
    bool WaitEnded(int timeoutMs = 5000);
    bool Ended();
    std::string Text();
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_ended = false;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace testsupport
