/*
 * Drives one Server-Sent Events stream after CConnection hands over its socket. Start writes the
 * chunked head, then Next asks the host's NextStreamChunk for the next step: write a chunk, wait
 * on the timer, or write the last chunk. The timer is both heartbeat clock and wake-up: the waker
 * given to StreamOpened cancels it early, and a real expiry marks a heartbeat due. StreamWrote
 * reports each delivered chunk, and the destructor reports StreamClosed only when StreamOpened was
 * reached.
 */
#include "skinhost/EventStream.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/write.hpp>

namespace skinhost {

namespace {

// A stream writes a comment after this long without a change.
constexpr auto kHeartbeat = std::chrono::milliseconds(1000);
// A page that reads nothing for this long while the stream writes is gone.
constexpr auto kStreamWriteTime = std::chrono::seconds(10);

using tcp = boost::asio::ip::tcp;

} // namespace

CEventStream::CEventStream(beast::tcp_stream stream, CSkinHost::Impl& impl, std::uint64_t id, Response head)
    : m_stream(std::move(stream)), m_strand(m_stream.get_executor()), m_timer(m_strand), m_impl(impl), m_id(id),
      m_head(std::move(head))
{
}

CEventStream::~CEventStream()
{
    // Pairs StreamClosed with StreamOpened: a stream that sessions.Add refused was never announced
    // to the host.
    if (m_opened)
        m_impl.StreamClosed(m_id);
}

void CEventStream::Start(CSessions& sessions)
{
    if (!sessions.Add(weak_from_this()))
        return;
    m_opened = true;
    // Posted, never run inline: the host calls wakers under its lock.
    m_impl.StreamOpened(m_id, [weak = weak_from_this(), strand = m_strand] {
        boost::asio::post(strand, [weak] {
            if (auto self = weak.lock())
                self->m_timer.cancel();
        });
    });
    // Serializes m_head, a member, so it outlives the async write.
    m_headWriter.emplace(m_head);
    m_stream.expires_after(kStreamWriteTime);
    http::async_write_header(m_stream, *m_headWriter, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        // There is a deadline only while writing: a stream may sit idle as long as it likes, and a
        // gone page shows up as a failing heartbeat write.
        self->m_stream.expires_never();
        self->m_headWriter.reset();
        if (ec)
            return self->Shut();
        // m_heartbeatDue stays the clock's epoch until the first write, so a Wait before any write
        // expires at once with the heartbeat due.
        self->Next(false);
    });
}

void CEventStream::Close()
{
    boost::asio::post(m_strand, [self = shared_from_this()] { self->Shut(); });
}

void CEventStream::Next(bool heartbeatDue)
{
    // Stops the loop after Shut, for example when a cancelled wait's handler runs after Close.
    if (m_closed)
        return;
    switch (m_impl.NextStreamChunk(m_id, m_lastSeq, m_first, heartbeatDue, m_chunk)) {
    case CSkinHost::Impl::StreamStep::Write: return Write();
    case CSkinHost::Impl::StreamStep::Wait: return Wait();
    case CSkinHost::Impl::StreamStep::End: return End();
    }
}

void CEventStream::Write()
{
    m_stream.expires_after(kStreamWriteTime);
    // Frames m_chunk as one HTTP chunk. m_chunk stays unchanged until completion because Next runs
    // only from completion handlers.
    boost::asio::async_write(m_stream, http::make_chunk(boost::asio::buffer(m_chunk)),
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 self->m_stream.expires_never();
                                 if (ec)
                                     return self->Shut();
                                 self->m_impl.StreamWrote(self->m_id, self->m_lastSeq);
                                 // The heartbeat clock restarts after every write, so a comment is
                                 // asked for only after kHeartbeat without one.
                                 self->m_heartbeatDue = std::chrono::steady_clock::now() + kHeartbeat;
                                 self->Next(false);
                             });
}

void CEventStream::Wait()
{
    // A change made after NextStreamChunk looked posts a wake-up to this
    // strand, which runs after this wait has begun and cancels it.
    m_timer.expires_at(m_heartbeatDue);
    // Wake-up and expiry both call Next, and only the clock decides the flag: a wake 400 ms after
    // a write passes false.
    m_timer.async_wait([self = shared_from_this()](beast::error_code) {
        self->Next(std::chrono::steady_clock::now() >= self->m_heartbeatDue);
    });
}

void CEventStream::End()
{
    m_stream.expires_after(kStreamWriteTime);
    // Writes the terminating zero-length chunk, then shuts whatever the outcome.
    boost::asio::async_write(m_stream, http::make_chunk_last(),
                             [self = shared_from_this()](beast::error_code, std::size_t) { self->Shut(); });
}

void CEventStream::Shut()
{
    // Set before cancelling, so the cancelled wait's handler sees it and ends; its reference is
    // then dropped.
    m_closed = true;
    m_timer.cancel();
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

} // namespace skinhost
