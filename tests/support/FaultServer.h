// A patch server of our own on a free loopback port, for what a real server
// cannot be made to do: stall, cut a body short, leave out Content-Length,
// answer a Range request with 200, redirect anywhere, drip a body a byte at
// a time, or send far more than any client should take.
//
// Each answer is scripted by the handler, which sees the request (path,
// headers, raw bytes, the number of the connection it came on). Every
// request is recorded. Connections are kept alive unless the answer closes
// them. One thread accepts; each connection is served on a thread of its
// own with blocking reads and writes (Boost.Asio, the same on every
// platform; kept out of this header, whose includers must not see the
// system's headers).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FaultRequest {
    std::string raw;        // request line and headers, exactly as received
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    int connection = 0;     // 1 for the first connection accepted, ...
    int indexOnConnection = 0;

    std::string Header(const std::string& lowerName) const;
};

struct FaultReply {
    std::string head;       // status line and headers, each ending "\r\n", without the blank line
    std::string body;
    std::size_t sendBodyBytes = SIZE_MAX; // send only this much of the body
    int stallBeforeMs = 0;  // wait before the first byte
    int stallAfterMs = 0;   // wait after what was sent (before closing)
    bool close = false;     // close the connection after the answer
    // After the body, this many more bytes of filler ("1.zip\n" over and
    // over), made while sending (a huge body costs the server no memory).
    std::uint64_t fillBytes = 0;
    // Send body and filler in pieces of dripBytes, dripEveryMs apart (0: at
    // once). The drip ends when the client goes away.
    int dripEveryMs = 0;
    std::size_t dripBytes = 1;

    // "HTTP/1.1 <status> X", Content-Length of body unless withLength is false
    // (then the connection closes after the body), extra headers appended.
    static FaultReply Make(int status, std::string body, const std::string& extraHeaders = {}, bool withLength = true);
    // A static file with Range support: 206 with Content-Range for
    // "bytes=N-" when N < size, 416 when N >= size, 200 without a Range.
    static FaultReply Serve(const FaultRequest& request, const std::string& content);
};

class FaultServer {
public:
    using Handler = std::function<FaultReply(const FaultRequest&)>;

    explicit FaultServer(Handler handler);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path = "") const;
    std::vector<FaultRequest> Requests() const;
    int Connections() const { return m_connections.load(); }
    // Body and filler bytes that the clients' sockets took, all answers
    // together (a client that stops reading holds this to its socket
    // buffers).
    std::uint64_t BodyBytesSent() const { return m_bodyBytesSent.load(); }

private:
    struct CNetwork;   // the context and the listening socket
    class CConnection; // one accepted connection
    void Accept();
    void Serve(const std::shared_ptr<CConnection>& connection, int number);
    bool SendBody(CConnection& connection, const FaultReply& reply, std::size_t bodyBytes);

    Handler m_handler;
    std::unique_ptr<CNetwork> m_net;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<std::uint64_t> m_bodyBytesSent{0};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<FaultRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<std::shared_ptr<CConnection>> m_open;
};

} // namespace testsupport
