/*
 * Serves one accepted TCP connection as HTTP: a parser reads each request under time and size
 * limits, Route decides the reply, and a serializer writes it, going back to ReadRequest while
 * keep-alive holds. Limit and parse errors get a refusal, then a half-close and a bounded drain;
 * other failures just close. A reply with a stream id moves the tcp_stream into a CEventStream and
 * sets m_handedOver, so a later Close leaves that socket alone. Every async handler captures
 * shared_from_this, so the object lives while an operation is pending, and Start needs a
 * shared_ptr-owned instance.
 */
#include "skinhost/Connection.h"

#include "skinhost/EventStream.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace skinhost {

namespace {

// After a refusal, the connection reads and drops at most 4 << 20 = 4194304 bytes, for at most 2
// seconds, before it closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 4u << 20;

bool IsParseError(const beast::error_code& ec)
{
    // Compares categories, not values, with bad_target used only to name the category: any beast
    // HTTP error that OnRequest has not already matched counts as a parse error and gets 400.
    return ec.category() == beast::error_code(http::error::bad_target).category();
}

} // namespace

CConnection::CConnection(tcp::socket socket, CSkinHost::Impl& impl, CSessions& sessions)
    : m_stream(std::move(socket)), m_strand(m_stream.get_executor()), m_impl(impl), m_sessions(sessions)
{
}

void CConnection::Start()
{
    // When the sessions registry refuses, no handler has taken a reference, so the object goes
    // away with the caller's last shared_ptr.
    if (!m_sessions.Add(weak_from_this()))
        return;
    // Starts the first read on the strand, like every later handler.
    boost::asio::dispatch(m_strand, beast::bind_front_handler(&CConnection::ReadRequest, shared_from_this()));
}

void CConnection::Close()
{
    // Posted to the strand so that shutdown and close never run at the same time as a handler on
    // another server thread.
    boost::asio::post(m_strand, [self = shared_from_this()] {
        // After hand-over m_stream has been moved from, and the socket belongs to the
        // CEventStream, which is closed through its own session.
        if (self->m_handedOver)
            return;
        beast::error_code ignored;
        self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->m_stream.close();
    });
}

void CConnection::ReadRequest()
{
    // Builds a fresh parser for each request. m_buffer is kept, so bytes already read beyond the
    // previous request are parsed first.
    m_parser.emplace();
    m_parser->header_limit(kMaxHeaderBytes);
    m_parser->body_limit(kMaxBodyBytes);
    // The deadline counts from now, so it includes the idle wait before the first byte.
    m_stream.expires_after(kRequestTime);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
}

void CConnection::OnRequest(beast::error_code ec)
{
    if (ec == http::error::header_limit)
        return RefuseAndClose(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit)
        return RefuseAndClose(http::status::payload_too_large);
    // end_of_stream means the client closed between requests, and partial_message means it closed
    // mid-request. Neither gets an answer.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message)
        return Shut();
    if (ec && IsParseError(ec))
        return RefuseAndClose(http::status::bad_request);
    if (ec)
        return Shut(); // time-out, reset, or closed by Stop

    // Moves the message out of the parser.
    const Request request = m_parser->release();
    Reply reply = Route(m_impl, request);
    if (reply.streamId != 0) {
        m_handedOver = true;
        // Cleared before the move: the CEventStream sets its own deadline around each write.
        m_stream.expires_never();
        auto stream = std::make_shared<CEventStream>(std::move(m_stream), m_impl, reply.streamId,
                                                     std::move(reply.response));
        stream->Start(m_sessions);
        return;
    }
    // For HEAD, only the header is written.
    Answer(std::move(reply.response), request.keep_alive(), request.method() == http::verb::head);
}

void CConnection::Answer(Response response, bool keepAlive, bool headOnly)
{
    // Kept as a member because the serializer refers to it until the write completes.
    m_response = std::move(response);
    m_response.keep_alive(keepAlive);
    m_serializer.emplace(m_response);
    m_stream.expires_after(kWriteTime);
    auto written = [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
        // Dropped before the next read because it refers to m_response, which a later Answer
        // replaces.
        self->m_serializer.reset();
        if (ec || !keepAlive)
            return self->Shut();
        self->ReadRequest();
    };
    if (headOnly)
        http::async_write_header(m_stream, *m_serializer, std::move(written));
    else
        http::async_write(m_stream, *m_serializer, std::move(written));
}

void CConnection::RefuseAndClose(http::status status)
{
    // The request may not have been parsed, so the answer is always HTTP/1.1 (version 11).
    m_response = Refusal(status, 11);
    m_response.keep_alive(false);
    m_serializer.emplace(m_response);
    m_stream.expires_after(kWriteTime);
    http::async_write(m_stream, *m_serializer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->m_serializer.reset();
        if (ec)
            return self->Shut();
        beast::error_code ignored;
        // Half-close: the FIN follows the refusal, but reading stays open for Linger, so the
        // client is not reset before it reads the answer.
        self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->m_drainLeft = kMaxLingerBytes;
        self->m_stream.expires_after(kLingerTime);
        self->Linger();
    });
}

void CConnection::Linger()
{
    m_stream.async_read_some(boost::asio::buffer(m_drain),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                 // Ends on any error, including the kLingerTime expiry or the
                                 // client's EOF, or when this read uses up the budget; for
                                 // example, 4096 bytes read with 3000 left closes at once.
                                 if (ec || n >= self->m_drainLeft)
                                     return self->Shut();
                                 self->m_drainLeft -= n;
                                 self->Linger();
                             });
}

void CConnection::Shut()
{
    beast::error_code ignored;
    // Shutdown errors are ignored, since the socket may already be shut or reset.
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

} // namespace skinhost
