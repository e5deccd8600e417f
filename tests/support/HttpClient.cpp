/*
 * Builds HTTP/1.1 request text and runs one exchange per call on a fresh connection. Get, Post and
 * Put build the text with RequestText and hand it to Exchange. Exchange connects to a numeric
 * address, writes the request and parses the answer with Beast, running each step to completion on
 * a private io_context under its own time-out. The body is either collected into the response or
 * passed to a Receiver in chunks of up to 4096 bytes.
 */
#include "tests/support/HttpClient.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

namespace testsupport {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Lowercases byte by byte with std::tolower; this is used for case-insensitive header-name
// matching.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One connection, driven step by step on a context of its own; the
// stream's time-out closes the socket when a step takes too long.
class CConnection {
public:
    explicit CConnection(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    template <class Start>
    beast::error_code Step(Start start)
    {
        // The result starts as would_block, so a step whose handler never ran still counts as
        // failed.
        beast::error_code result = asio::error::would_block;
        // The expiry is re-armed for each step, so the time-out bounds each step separately, not
        // the whole exchange.
        m_stream.expires_after(m_timeout);
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // restart is needed because the previous run left the context stopped. run returns once
        // the operation, or the time-out closing the socket, has completed.
        m_io.restart();
        m_io.run();
        return result;
    }

    beast::tcp_stream& Stream() { return m_stream; }
    beast::flat_buffer& Buffer() { return m_buffer; }

private:
    std::chrono::milliseconds m_timeout;
    asio::io_context m_io;
    beast::tcp_stream m_stream{m_io};
    beast::flat_buffer m_buffer;
};

} // namespace

std::string HttpResponse::Header(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted)
            return value;
    return {};
}

HttpClient::HttpClient(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

std::string HttpClient::RequestText(const std::string& method, const std::string& path, const HttpFields& headers,
                                    const std::string& body, const std::string& contentType) const
{
    std::string raw = method + " " + path + " HTTP/1.1\r\n";
    // A Host header supplied by the caller, in any letter case, replaces the default "Host:
    // HOST:PORT".
    bool hasHost = false;
    for (const auto& [name, value] : headers)
        hasHost = hasHost || Lower(name) == "host";
    if (!hasHost)
        raw += "Host: " + m_host + ":" + std::to_string(m_port) + "\r\n";
    for (const auto& [name, value] : headers)
        raw += name + ": " + value + "\r\n";
    if (!contentType.empty())
        raw += "Content-Type: " + contentType + "\r\n";
    // Content-Length is sent for any non-empty body and always for POST and PUT, so a Post with an
    // empty form sends "Content-Length: 0".
    if (!body.empty() || method == "POST" || method == "PUT")
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    return raw + body;
}

HttpResult HttpClient::Get(const std::string& path, const HttpFields& headers)
{
    return Exchange(RequestText("GET", path, headers));
}

HttpResult HttpClient::Get(const std::string& path, const HttpFields& headers, Receiver receive)
{
    // A null Receiver is replaced by one that discards everything, so the body never lands in the
    // result even then.
    if (!receive)
        receive = [](const char*, std::size_t) { return true; };
    return Exchange(RequestText("GET", path, headers), std::move(receive));
}

HttpResult HttpClient::Post(const std::string& path, const HttpFields& headers, const HttpFields& form)
{
    return Exchange(RequestText("POST", path, headers, FormEncode(form), "application/x-www-form-urlencoded"));
}

HttpResult HttpClient::Put(const std::string& path, const std::string& body, const std::string& contentType)
{
    return Exchange(RequestText("PUT", path, {}, body, contentType));
}

HttpResult HttpClient::Exchange(const std::string& raw, Receiver receive)
{
    CConnection connection(m_timeout);
    beast::tcp_stream& stream = connection.Stream();
    beast::error_code ec;
    // make_address only parses numeric addresses and does no name lookup, so a host such as
    // "localhost" makes every request return nullopt.
    const tcp::endpoint endpoint(asio::ip::make_address(m_host, ec), static_cast<unsigned short>(m_port));
    if (ec)
        return std::nullopt;
    if (connection.Step([&](auto done) { stream.async_connect(endpoint, done); }))
        return std::nullopt;
    if (connection.Step([&](auto done) { asio::async_write(stream, asio::buffer(raw), done); }))
        return std::nullopt;

    http::response_parser<http::buffer_body> parser;
    // Lifts the parser's default body limit so long transfers are not cut off.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (connection.Step([&](auto done) { http::async_read_header(stream, connection.Buffer(), parser, done); }))
        return std::nullopt;
    HttpResponse response;
    response.status = static_cast<int>(parser.get().result_int());
    // Headers are kept in the order the server sent them, duplicates included, which is why Header
    // returns the first match.
    for (const auto& field : parser.get())
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

    std::array<char, 4096> chunk{};
    while (!parser.is_done()) {
        // With buffer_body, each read writes into chunk and lowers body().size by the bytes
        // written; 1000 bytes arriving leaves size 3096, so n is 1000.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        ec = connection.Step([&](auto done) { http::async_read_some(stream, connection.Buffer(), parser, done); });
        // need_buffer only means chunk is full. Any other error returns what has been read so far
        // when streaming (status and headers), and nullopt otherwise.
        if (ec && ec != http::error::need_buffer)
            return receive ? HttpResult(response) : std::nullopt;
        const std::size_t n = chunk.size() - parser.get().body().size;
        // A read can consume only framing, such as a chunk-size line, and deliver no body bytes.
        if (n == 0)
            continue;
        if (!receive)
            response.body.append(chunk.data(), n);
        else if (!receive(chunk.data(), n))
            break;
    }
    return response;
}

std::string FormEncode(const HttpFields& form)
{
    static const char kHex[] = "0123456789ABCDEF";
    // Letters, digits and "-._~" are kept, and every other byte becomes %XX in upper-case hex; "a
    // b&" gives "a%20b%26".
    const auto encode = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += c;
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, value] : form)
        out += (out.empty() ? "" : "&") + encode(name) + "=" + encode(value);
    return out;
}

} // namespace testsupport
