/*
 * Implements the scripted loopback server. The constructor binds a port the system picks and runs
 * an Asio io_context on one thread, whose accept loop starts a worker thread for every connection.
 * Each worker splits incoming bytes into requests at the blank line, parses and records them under
 * m_mutex, and asks the handler for a reply. It then sends the head and body with polling
 * non-blocking writes, applying the stalls, cut, filler and drip. m_stop is the shared shutdown
 * signal: the destructor closes the listener through the io_context, shuts down open sockets and
 * joins every thread.
 */
#include "tests/support/FaultServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>

namespace testsupport {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces, tabs and line ends from both ends; a string of only those gives an empty string.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Any status not listed still gets a phrase, "Status", so the status line keeps its three parts.
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Programs that a test starts meanwhile get none of the server's sockets
// (a connection a child holds would outlive the server).
template <class Socket>
void KeepFromChildren(Socket& socket)
{
#ifdef _WIN32
    // On Windows a socket is a handle, and clearing HANDLE_FLAG_INHERIT keeps it out of processes
    // created later; on POSIX close-on-exec does the same.
    const SOCKET handle = socket.native_handle();
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

// The connections' sockets never block: shutting a socket down from
// another thread does not wake a blocked send or receive everywhere (not
// under wine), and a client that keeps its connection, or reads no more,
// must not hold the server at its end.

// Some bytes into buffer; 0 at the end of the connection, on an error, or
// once stop is set.
std::size_t ReceiveSome(tcp::socket& socket, char* buffer, std::size_t size, const std::atomic<bool>& stop)
{
    boost::system::error_code ec;
    // The pause starts at 50 microseconds and doubles up to 2 ms (50, 100, 200, 400, 800, 1600,
    // 2000, 2000, ...).
    auto pause = std::chrono::microseconds(50);
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer, size), ec);
        // Any outcome but would_block ends the call: data gives n, while end of stream or an error
        // gives 0, so callers cannot tell those apart.
        if (ec != asio::error::would_block)
            return ec ? 0 : n;
        // stop is checked only when nothing is waiting, so bytes already arrived are still
        // returned.
        if (stop)
            return 0;
        ec = {};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    return 0;
}

// Sends everything; false on an error or once stop is set.
bool SendAll(tcp::socket& socket, const char* data, std::size_t size, const std::atomic<bool>& stop)
{
    boost::system::error_code ec;
    auto pause = std::chrono::microseconds(50);
    while (size > 0 && !ec) {
        // write_some may take only part of the data; the loop moves past what was taken and
        // retries the rest.
        const std::size_t n = socket.write_some(asio::buffer(data, size), ec);
        if (ec == asio::error::would_block) {
            // A stop while the peer's buffer is full leaves size nonzero, so the call returns
            // false.
            if (stop)
                break;
            ec = {};
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
            continue;
        }
        // Any progress resets the pause, so a client that starts reading again is fed promptly.
        pause = std::chrono::microseconds(50);
        data += n;
        size -= n;
    }
    return !ec && size == 0;
}

} // namespace

struct FaultServer::CNetwork {
    asio::io_context io;
    tcp::acceptor listen{io};
};

// A plain socket under a name that the header can declare forward.
class FaultServer::CConnection : public tcp::socket {
public:
    explicit CConnection(tcp::socket&& socket) : tcp::socket(std::move(socket)) {}
};

std::string FaultRequest::Header(const std::string& lowerName) const
{
    // Serve stores names lower-cased, so lowerName must be lower-case too; a missing header gives
    // an empty string.
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

FaultReply FaultReply::Make(int status, std::string body, const std::string& extraHeaders, bool withLength)
{
    FaultReply r;
    r.head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    if (withLength)
        r.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    else {
        // Without Content-Length the body has no stated end, so close is set and Serve ends the
        // connection after sending.
        r.head += "Connection: close\r\n";
        r.close = true;
    }
    r.head += extraHeaders;
    r.body = std::move(body);
    return r;
}

FaultReply FaultReply::Serve(const FaultRequest& request, const std::string& content)
{
    const std::string range = request.Header("range");
    // Only the "bytes=" prefix is checked. Any end of the range is ignored, and the reply always
    // runs to the last byte.
    if (range.rfind("bytes=", 0) != 0)
        return Make(200, content);
    const unsigned long long from = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (from >= content.size())
        return Make(416, {}, "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n");
    return Make(206, content.substr(from),
                "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/"
                    + std::to_string(content.size()) + "\r\n");
}

FaultServer::FaultServer(Handler handler)
    : m_handler(std::move(handler)), m_net(std::make_unique<CNetwork>())
{
    // Each step runs only if the earlier ones succeeded. On any failure the constructor returns
    // with m_port 0, no accept queued and no thread started.
    boost::system::error_code ec;
    m_net->listen.open(tcp::v4(), ec);
    if (!ec) {
        KeepFromChildren(m_net->listen);
        // Port 0 lets the system choose a free port, which is read back below.
        m_net->listen.bind({asio::ip::address_v4::loopback(), 0}, ec);
    }
    if (!ec)
        m_net->listen.listen(16, ec);
    if (ec)
        return;
    m_port = m_net->listen.local_endpoint(ec).port();
    // The accept is queued before run, because run returns at once when the io_context has no
    // work.
    Accept();
    m_acceptor = std::thread([this] { m_net->io.run(); });
}

FaultServer::~FaultServer()
{
    // m_stop is set first so that the accept handler, woken by the close, and every worker loop
    // see it.
    m_stop = true;
    // The listener is used on the io_context thread, so its close is posted there. The pending
    // accept then fails, no new one is queued, and run returns, ending m_acceptor.
    asio::post(m_net->io, [this] {
        boost::system::error_code ec;
        m_net->listen.close(ec);
    });
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        // Ends the connections; their threads see m_stop at their next wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& socket : m_open) {
            boost::system::error_code ec;
            // After the shutdown a polling receive sees the end of the stream, so the worker
            // leaves its loop.
            socket->shutdown(tcp::socket::shutdown_both, ec);
        }
    }
    // The acceptor thread was joined above, so m_workers no longer grows while it is walked here.
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
}

std::string FaultServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<FaultRequest> FaultServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can read it while connections keep adding requests.
    return m_requests;
}

void FaultServer::Accept()
{
    m_net->listen.async_accept([this](boost::system::error_code ec, tcp::socket accepted) {
        // On an error or a stop no new accept is queued, which leaves io.run without work.
        if (ec || m_stop)
            return; // the listening socket was closed
        KeepFromChildren(accepted);
        // no_delay keeps small pieces, such as one-byte drips, from being held back by Nagle's
        // algorithm.
        accepted.set_option(tcp::no_delay(true), ec);
        // Non-blocking, so that ReceiveSome and SendAll poll and can notice m_stop.
        accepted.non_blocking(true, ec);
        const auto socket = std::make_shared<CConnection>(std::move(accepted));
        const int connection = ++m_connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(socket);
            // m_open and m_workers change together under the lock; m_workers is changed only here,
            // on the acceptor thread.
            m_workers.emplace_back([this, socket, connection] { Serve(socket, connection); });
        }
        // Re-arming after each accept lets the server take any number of connections.
        Accept();
    });
}

bool FaultServer::SendBody(CConnection& socket, const FaultReply& reply, std::size_t bodyBytes)
{
    // Built once: 10000 lines of "1.zip\n", exactly 60000 bytes.
    static const std::string filler = [] {
        std::string f;
        while (f.size() < 60000)
            f += "1.zip\n";
        return f;
    }();
    // Without a drip, pieces are 60000 bytes, the filler's size; with a drip they are dripBytes,
    // and at least 1.
    const std::size_t piece = reply.dripEveryMs > 0 ? std::max<std::size_t>(reply.dripBytes, 1) : 60000;
    const std::uint64_t total = bodyBytes + reply.fillBytes;
    std::uint64_t sent = 0;
    while (sent < total && !m_stop) {
        // The first piece goes at once; each later one waits dripEveryMs, checking m_stop every 5
        // ms or more often.
        if (reply.dripEveryMs > 0 && sent > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.dripEveryMs);
            while (!m_stop && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(reply.dripEveryMs, 5)));
        }
        const char* data;
        std::size_t size;
        if (sent < bodyBytes) {
            data = reply.body.data() + sent;
            size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, bodyBytes - sent));
        } else {
            // With 2 filler bytes already sent, at is 2 and the piece starts "zip\n1.zip". Capping
            // the size at filler.size() - at keeps the read inside the buffer.
            const std::uint64_t at = (sent - bodyBytes) % 6; // keep the lines whole
            data = filler.data() + at;
            size = static_cast<std::size_t>(std::min<std::uint64_t>({piece, total - sent, filler.size() - at}));
        }
        // A failed or stopped send ends the body early with false, and Serve then ends the
        // connection.
        if (!SendAll(socket, data, size, m_stop))
            return false;
        sent += size;
        // Counted after each piece that SendAll finished, so BodyBytesSent grows piece by piece.
        m_bodyBytesSent += size;
    }
    return sent == total;
}

void FaultServer::Serve(const std::shared_ptr<CConnection>& socket, int connection)
{
    std::string pending;
    int index = 0;
    // Sleeps in 5 ms steps so that a stall ends soon after m_stop is set.
    auto sleepFor = [this](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    while (!m_stop) {
        std::size_t end;
        // Bytes after the blank line stay in pending, so requests sent back to back are taken one
        // at a time.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char buf[4096];
            const std::size_t n = ReceiveSome(*socket, buf, sizeof buf, m_stop);
            // End of stream, an error or a stop ends the connection, and any part of a request
            // left in pending is dropped.
            if (n == 0)
                goto done;
            pending.append(buf, n);
        }
        {
            FaultRequest request;
            request.raw = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            request.connection = connection;
            request.indexOnConnection = ++index;
            const std::size_t lineEnd = request.raw.find("\r\n");
            const std::string line = request.raw.substr(0, lineEnd);
            const std::size_t s1 = line.find(' ');
            const std::size_t s2 = line.find(' ', s1 + 1);
            request.method = line.substr(0, s1);
            // A request line with no space gives an empty path; with only one space, the path runs
            // to the end of the line.
            request.path = s1 == std::string::npos ? std::string() : line.substr(s1 + 1, s2 - s1 - 1);
            std::size_t pos = lineEnd + 2;
            // raw ends with the blank line, so the last pass reads an empty line, which has no
            // colon and is skipped.
            while (pos < request.raw.size()) {
                const std::size_t e = request.raw.find("\r\n", pos);
                const std::string h = request.raw.substr(pos, e - pos);
                pos = e + 2;
                const std::size_t colon = h.find(':');
                if (colon != std::string::npos)
                    request.headers[Lower(Trim(h.substr(0, colon)))] = Trim(h.substr(colon + 1));
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The request is recorded before the handler runs, so a test sees it even while
                // the reply stalls.
                m_requests.push_back(request);
            }
            const FaultReply reply = m_handler(request);
            sleepFor(reply.stallBeforeMs);
            const std::string head = reply.head + "\r\n";
            // sendBodyBytes defaults to SIZE_MAX, so min gives the whole body; a smaller value
            // cuts the body short.
            const std::size_t bodyBytes = std::min(reply.sendBodyBytes, reply.body.size());
            // The blank line that ends the head is added here, so Make and handlers leave it out.
            if (!SendAll(*socket, head.data(), head.size(), m_stop) || !SendBody(*socket, reply, bodyBytes))
                break;
            sleepFor(reply.stallAfterMs);
            // A cut-short body ends the connection just as close does; otherwise the loop waits
            // for the next request on it.
            if (reply.close || bodyBytes < reply.body.size())
                break;
        }
    }
done:
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_both, ec);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The socket leaves m_open and is closed while the lock is held, so the destructor's walk of
    // m_open never shuts down a socket that was closed here.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), socket), m_open.end());
    socket->close(ec);
}

} // namespace testsupport
