// One client connection of the host.
//
// Reads one request at a time, within kRequestTime from the moment the
// host waits for it and within the header and body limits; a request that
// breaks a limit is answered 431 or 413 and the connection closed, one that
// cannot be parsed 400, one that does not arrive in time is closed without
// answer. Each answer is written within kWriteTime; the connection is then
// kept for the next request unless the client asked to close it. A request
// that opens the event stream hands the socket over to a CEventStream.
//
// All its work runs on the socket's strand; Close may come from any thread.
#pragma once

#include "skinhost/Routes.h"
#include "skinhost/Sessions.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace skinhost {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

inline constexpr auto kRequestTime = std::chrono::seconds(5);
inline constexpr auto kWriteTime = std::chrono::seconds(30);
inline constexpr std::size_t kMaxHeaderBytes = 16u << 10;

class CConnection final : public CSession, public std::enable_shared_from_this<CConnection> {
public:
    CConnection(tcp::socket socket, CSkinHost::Impl& impl, CSessions& sessions);

    void Start();
    void Close() override;

private:
    void ReadRequest();
    void OnRequest(beast::error_code ec);
    void Answer(Response response, bool keepAlive, bool headOnly);
    void RefuseAndClose(http::status status);
    // Reads and drops what the client still sends for a moment, so that it
    // gets to read the refusal before the socket closes.
    void Linger();
    void Shut();

    beast::tcp_stream m_stream;
    beast::tcp_stream::executor_type m_strand;
    CSkinHost::Impl& m_impl;
    CSessions& m_sessions;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Response m_response;
    std::optional<http::response_serializer<http::string_body>> m_serializer;
    std::array<char, 4096> m_drain{};
    std::size_t m_drainLeft = 0;
    bool m_handedOver = false;
};

} // namespace skinhost
