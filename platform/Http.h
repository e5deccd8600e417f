// The HTTP client of the update engine: an Internet session, connections to
// one server and GET requests on them, as the framework's Internet classes
// offer them.
//
// A connection is lazy: it contacts the server with its first request, and
// keeps that socket open for the next request (keep-alive). Each step of a
// request has its own time-out from the connection: connecting, sending the
// request, and each receive (the wait for the answer's headers, each Read).
// A receive also times out when it gets less than 1 KiB within one receive
// time-out, however steadily the bytes trickle in. A time-out raises
// CInternetException with code 12002, every other failure (no such host,
// refused, reset, certificate, a redirect to a scheme other than http/https
// or from https to http) another code with its own text. Proxies come from
// the environment (http_proxy, https_proxy, no_proxy). HTTPS certificates
// are verified.
//
// A body is held in memory only a little ahead of the reader (a few hundred
// kilobytes at most, in buffers of a fixed size): a reader that stops
// reading stops the transfer.
//
// Threads: a session, its connections and their requests are used by one
// thread at a time. A connection must outlive its requests, a session its
// connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An Internet error. m_error is the Windows Internet code: 12002 time-out,
// 12005 bad address, 12007 name not resolved, 12029 cannot connect, 12030
// aborted, 12031 reset, 12152 invalid answer, 12156 redirect refused,
// 12175 secure channel (certificate) failure, 12004 anything else.
class CInternetException : public std::exception {
public:
    CInternetException(std::uint32_t error, std::string text);

    bool IsTimeout() const { return m_error == 12002; }
    const char* what() const noexcept override { return m_text.c_str(); }
    // The platform's standard box for the error: its text, warning icon, OK,
    // topmost, foreground.
    void ReportError() const;

    std::uint32_t m_error;
    std::string m_text;
};

// An address split as the framework's URL parser splits it.
struct UrlParts {
    bool secure = false;         // "https"
    std::string server;
    std::uint16_t port = 0;      // 80 / 443 when the address names none
    std::string object = "/";    // path and query; "/" when the address has none
};

// False for an address that is not http:// or https:// or has no server.
bool ParseUrl(const std::string& address, UrlParts& parts);

class CHttpFile;

class CHttpConnection {
public:
    enum Option : int {
        OptionConnectTimeout = 2,
        OptionSendTimeout = 5,
        OptionReceiveTimeout = 6,
    };

    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // Time-outs in milliseconds (the default is 60000 each).
    bool SetOption(int option, std::uint32_t value);

    // A GET (or other verb) request for object ("/patch/1.zip") that reuses
    // the connection's open socket when it can. Nothing is sent before
    // CHttpFile::SendRequest.
    std::unique_ptr<CHttpFile> OpenRequest(const std::string& verb, const std::string& object);

    // Drops the socket. Harmless when closed.
    void Close();

    const std::string& Server() const;
    std::uint16_t Port() const;

private:
    friend class CInternetSession;
    friend class CHttpFile;
    struct Impl;
    explicit CHttpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class CInternetSession {
public:
    CInternetSession();
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // A connection to server:port (HTTPS when secure); null for an empty
    // server name (last error 12005).
    std::unique_ptr<CHttpConnection> GetHttpConnection(const std::string& server, std::uint16_t port, bool secure);
    void Close();
};

// One request on a connection. Every operation may raise CInternetException.
class CHttpFile {
public:
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Sends the request with extra header lines ("Name: value\r\n" each) and
    // waits for the answer's status line and headers (redirects to http or
    // https are followed). False when the request could not be sent.
    bool SendRequest(const std::string& headers = {});

    // Status of the final answer; false before SendRequest.
    bool QueryStatusCode(std::uint32_t& status) const;
    // The Content-Length header; false when the answer has none.
    bool QueryContentLength(std::uint64_t& length) const;
    // Any header of the final answer by name (without regard to case).
    bool QueryHeader(const std::string& name, std::string& value) const;
    // The addresses that redirects led to, in the order followed; empty
    // when the first answer was final.
    const std::vector<std::string>& Redirects() const;

    // Reads up to size bytes of the body: a full buffer, or the rest of the
    // body when less remains; 0 at the end. A body cut short by the server
    // ends like a complete one: the caller compares with the length it was
    // promised. When a time-out or error strikes after some bytes of the
    // read had come, those bytes are returned (a short read) and the
    // failure is raised by the next Read.
    std::size_t Read(void* buffer, std::size_t size);
    // Read for size bytes into a buffer of capacity bytes: waits exactly as
    // Read(buffer, size) does, but whatever more of the body came meanwhile,
    // or was already held, goes into the rest of the buffer too (up to
    // capacity) instead of being held for the next Read. Returns the bytes
    // put there: size or more, or less at the end of the body or before a
    // failure.
    std::size_t Read(void* buffer, std::size_t size, std::size_t capacity);

    // Ends the request; its socket stays open for the next request only when
    // the body was read to the end.
    void Close();

private:
    friend class CHttpConnection;
    struct Impl;
    explicit CHttpFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
