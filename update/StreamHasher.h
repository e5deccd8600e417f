// The SHA-256 of a download, computed on a thread of its own beside the
// transfer, so that checking a volume costs no second read of its file and
// little of the download's time.
//
// The owner hands over spans of its buffer (Add) once they are written and
// must not change or free a span before Drain (or Digest, Restart, the
// destructor) has returned: the thread reads the span in place.
//
// Threads: one owner thread, and the hashing thread of the object.
#pragma once

#include "platform/Sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class CStreamHasher {
public:
    CStreamHasher();
    ~CStreamHasher();
    CStreamHasher(const CStreamHasher&) = delete;
    CStreamHasher& operator=(const CStreamHasher&) = delete;

    // Queues size bytes at data, to be hashed after every span given before.
    void Add(const void* data, std::size_t size);
    // Waits until every span given is hashed.
    void Drain();
    // Drains, and gives the digest of everything since the start or the
    // last Restart; the stream then starts anew (Size is 0 again).
    platform::Sha256Digest Digest();
    // Drains and forgets everything given (a download that starts over).
    void Restart();
    // The bytes given since the start or the last Restart.
    std::uint64_t Size() const { return m_size; }

private:
    struct Span {
        const unsigned char* data;
        std::size_t size;
    };
    void Hash();

    platform::CSha256 m_sha;
    std::uint64_t m_size = 0;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Span> m_spans;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
