#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace testsupport {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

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

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string FaultRequest::Header(const std::string& lowerName) const
{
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
    if (range.rfind("bytes=", 0) != 0)
        return Make(200, content);
    const unsigned long long from = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (from >= content.size())
        return Make(416, {}, "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n");
    return Make(206, content.substr(from),
                "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/"
                    + std::to_string(content.size()) + "\r\n");
}

FaultServer::FaultServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer()
{
    m_stop = true;
    if (m_listen >= 0)
        ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::string FaultServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<FaultRequest> FaultServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FaultServer::AcceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int connection = ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

bool FaultServer::SendBody(int fd, const FaultReply& reply, std::size_t bodyBytes)
{
    static const std::string filler = [] {
        std::string f;
        while (f.size() < 60000)
            f += "1.zip\n";
        return f;
    }();
    const std::size_t piece = reply.dripEveryMs > 0 ? std::max<std::size_t>(reply.dripBytes, 1) : 60000;
    const std::uint64_t total = bodyBytes + reply.fillBytes;
    std::uint64_t sent = 0;
    while (sent < total && !m_stop) {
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
            const std::uint64_t at = (sent - bodyBytes) % 6; // keep the lines whole
            data = filler.data() + at;
            size = static_cast<std::size_t>(std::min<std::uint64_t>({piece, total - sent, filler.size() - at}));
        }
        if (!SendAll(fd, data, size))
            return false;
        sent += size;
        m_bodyBytesSent += size;
    }
    return sent == total;
}

void FaultServer::Serve(int fd, int connection)
{
    std::string pending;
    int index = 0;
    auto sleepFor = [this](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    while (!m_stop) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                goto done;
            pending.append(buf, static_cast<std::size_t>(n));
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
            request.path = s1 == std::string::npos ? std::string() : line.substr(s1 + 1, s2 - s1 - 1);
            std::size_t pos = lineEnd + 2;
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
                m_requests.push_back(request);
            }
            const FaultReply reply = m_handler(request);
            sleepFor(reply.stallBeforeMs);
            const std::string head = reply.head + "\r\n";
            const std::size_t bodyBytes = std::min(reply.sendBodyBytes, reply.body.size());
            if (!SendAll(fd, head.data(), head.size()) || !SendBody(fd, reply, bodyBytes))
                break;
            sleepFor(reply.stallAfterMs);
            if (reply.close || bodyBytes < reply.body.size())
                break;
        }
    }
done:
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}

} // namespace testsupport
