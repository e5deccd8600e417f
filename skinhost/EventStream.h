// One open event stream of the page (Server-Sent Events over a chunked
// answer).
//
// It writes the stream's head and the whole state, then each change as the
// host makes it, and a comment after every second without one, so that a
// page that went away is noticed by a failing write. It stays open for as
// long as the page reads it, and ends when the host stops or a newer
// stream of the page takes its place. Waiting for changes costs no thread:
// the host wakes the stream's timer.
//
// All its work runs on the socket's strand; Close may come from any thread.
#pragma once

#include "skinhost/Routes.h"
#include "skinhost/Sessions.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace skinhost {

namespace beast = boost::beast;

class CEventStream final : public CSession, public std::enable_shared_from_this<CEventStream> {
public:
    CEventStream(beast::tcp_stream stream, CSkinHost::Impl& impl, std::uint64_t id, Response head);
    ~CEventStream() override;

    // On the socket's strand.
    void Start(CSessions& sessions);
    void Close() override;

private:
    void Next(bool heartbeatDue);
    void Write();
    void Wait();
    void End();
    void Shut();

    beast::tcp_stream m_stream;
    beast::tcp_stream::executor_type m_strand;
    boost::asio::steady_timer m_timer;
    CSkinHost::Impl& m_impl;
    const std::uint64_t m_id;
    Response m_head;
    std::optional<http::response_serializer<http::string_body>> m_headWriter;
    std::string m_chunk;
    std::uint64_t m_lastSeq = 0;
    bool m_first = true;
    bool m_opened = false;
    bool m_closed = false;
    std::chrono::steady_clock::time_point m_heartbeatDue;
};

} // namespace skinhost
