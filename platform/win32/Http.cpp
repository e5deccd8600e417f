// The HTTP client over WinInet, synchronous.
//
// One Internet session (the system's proxy settings) and one lazy
// connection handle per server, reused for every request: WinInet keeps the
// socket of a request whose body was read to its end and hands it to the
// next request for the same server (INTERNET_FLAG_KEEP_CONNECTION). Nothing
// comes from or goes to the cache, no cookies, no automatic log-on, no
// dialogs; certificates are verified as WinInet verifies them.
//
// Redirects are followed here, not by WinInet (INTERNET_FLAG_NO_AUTO_REDIRECT),
// so that each address is known and the rules hold: at most kMaxRedirects,
// only to http or https, never from an https connection down to http.
//
// Time-outs: WinInet bounds each blocking step with the connection's
// time-outs (connect, send, one receive). Two limits of ours come on top,
// as on every platform of the updater:
// - while the answer's headers are awaited, a watch thread follows the
//   request's steps through WinInet's status callback and closes the
//   request handle (which ends the blocking call) when a step outlives its
//   time-out, when one receive time-out brings less than 1 KiB, or when the
//   headers grow past kMaxHeaderBytes;
// - while the body is read, every wait goes through
//   InternetQueryDataAvailable, which returns as soon as any bytes are
//   there, so that Read can count the bytes of each receive time-out and
//   end a read that gets less than 1 KiB in one.
// Closing a request handle from another thread is WinInet's documented way
// to cancel a synchronous call in progress.
#include "platform/Http.h"

#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr std::uint32_t kDefaultTimeout = 60000;
// A wait that receives less than this within one receive time-out is a
// time-out too: a server that drips a byte a second never ends a read.
constexpr std::size_t kMinBytesPerReceiveTimeout = 1024;
// The header lines of one request's answers (redirects included) together:
// more is no answer of a patch server, and would never end at the floor's
// pace.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
// WinInet reports the bytes of each receive while it reads the headers; the
// receive that ends them may carry the start of the body as well.
constexpr std::size_t kHeaderReceiveSlack = 64 * 1024;
constexpr int kMaxRedirects = 10;

// Codes that WinInet passes through from Windows Sockets.
constexpr DWORD kSocketTimedOut = 10060;   // WSAETIMEDOUT
constexpr DWORD kSocketRefused = 10061;    // WSAECONNREFUSED
constexpr DWORD kSocketReset = 10054;      // WSAECONNRESET
constexpr DWORD kSocketAborted = 10053;    // WSAECONNABORTED
constexpr DWORD kSocketNoHost = 11001;     // WSAHOST_NOT_FOUND

// The code this client reports for a certificate that does not verify.
constexpr std::uint32_t kSecureFailure = 12175;
constexpr std::uint32_t kRedirectFailed = 12156;

using Clock = std::chrono::steady_clock;

// An Internet handle, closed once.
class InternetHandle {
public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : m_handle(handle) {}
    ~InternetHandle() { Reset(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void Reset(HINTERNET handle = nullptr)
    {
        if (m_handle)
            ::InternetCloseHandle(m_handle);
        m_handle = handle;
    }
    // Forgets a handle that somebody else has closed.
    void Forget() { m_handle = nullptr; }

private:
    HINTERNET m_handle = nullptr;
};

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The system's text for a Windows or WinInet code.
std::string SystemText(DWORD code)
{
    SetLastErrorFromSystem(code);
    return GetLastErrorText();
}

bool IsCertificateError(DWORD code)
{
    switch (code) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case 12179: // ERROR_INTERNET_SEC_CERT_WEAK_SIGNATURE
        return true;
    default:
        return false;
    }
}

// The exception for a code that a WinInet call left in GetLastError().
CInternetException ErrorFromSystem(DWORD code)
{
    if (IsCertificateError(code))
        return CInternetException(kSecureFailure, "A security error occurred: the server's certificate could not be verified ("
                                                      + SystemText(code) + ")");
    std::uint32_t error = code;
    switch (code) {
    case kSocketTimedOut:
        error = ERROR_INTERNET_TIMEOUT;
        break;
    case kSocketRefused:
        error = ERROR_INTERNET_CANNOT_CONNECT;
        break;
    case kSocketReset:
        error = ERROR_INTERNET_CONNECTION_RESET;
        break;
    case kSocketAborted:
        error = ERROR_INTERNET_CONNECTION_ABORTED;
        break;
    case kSocketNoHost:
        error = ERROR_INTERNET_NAME_NOT_RESOLVED;
        break;
    default:
        break;
    }
    if (error < 12000 || error > 12999) {
        // Not an Internet code (out of memory, a closed handle...): an
        // internal error, told in the system's words for what happened.
        std::string text = SystemText(ERROR_INTERNET_INTERNAL_ERROR);
        if (code != 0)
            text += " (" + SystemText(code) + ")";
        return CInternetException(ERROR_INTERNET_INTERNAL_ERROR, text);
    }
    return CInternetException(error, SystemText(error));
}

CInternetException LastError()
{
    return ErrorFromSystem(::GetLastError());
}

CInternetException Error(std::uint32_t code, const char* detail)
{
    return CInternetException(code, SystemText(code) + " (" + detail + ")");
}

// The parts of an absolute address, as WinInet splits it.
bool CrackUrl(const std::wstring& address, UrlParts& parts, INTERNET_SCHEME& scheme)
{
    if (address.empty() || address.size() > std::numeric_limits<DWORD>::max() / 2)
        return false;
    URL_COMPONENTSW url{};
    url.dwStructSize = sizeof(url);
    url.dwSchemeLength = 1;
    url.dwHostNameLength = 1;
    url.dwUrlPathLength = 1;
    url.dwExtraInfoLength = 1;
    if (!::InternetCrackUrlW(address.c_str(), static_cast<DWORD>(address.size()), 0, &url))
        return false;
    scheme = url.nScheme;
    if (!url.lpszHostName || url.dwHostNameLength == 0)
        return false;
    UrlParts out;
    out.secure = url.nScheme == INTERNET_SCHEME_HTTPS;
    out.server = FromWide(std::wstring_view(url.lpszHostName, url.dwHostNameLength));
    out.port = url.nPort;
    std::wstring object;
    if (url.lpszUrlPath)
        object.assign(url.lpszUrlPath, url.dwUrlPathLength);
    if (object.empty())
        object = L"/";
    if (url.lpszExtraInfo)
        object.append(url.lpszExtraInfo, url.dwExtraInfoLength);
    // The fragment stays with the client.
    const std::size_t hash = object.find(L'#');
    if (hash != std::wstring::npos)
        object.erase(hash);
    out.object = FromWide(object);
    if (out.server.empty() || out.port == 0)
        return false;
    parts = out;
    return true;
}

std::string MakeUrl(bool secure, const std::string& server, std::uint16_t port, const std::string& object)
{
    std::string host = server;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + object;
}

// The name WinInet connects to: an IPv6 literal without its brackets.
std::wstring ServerName(const std::string& server)
{
    if (server.size() > 2 && server.front() == '[' && server.back() == ']')
        return ToWide(server.substr(1, server.size() - 2));
    return ToWide(server);
}

void SetTimeouts(HINTERNET handle, std::uint32_t connect, std::uint32_t send, std::uint32_t receive)
{
    const std::pair<DWORD, std::uint32_t> options[] = {
        {INTERNET_OPTION_CONNECT_TIMEOUT, connect},
        {INTERNET_OPTION_SEND_TIMEOUT, send},
        {INTERNET_OPTION_RECEIVE_TIMEOUT, receive},
    };
    for (const auto& [option, value] : options) {
        DWORD ms = std::max<DWORD>(value, 1);
        ::InternetSetOptionW(handle, option, &ms, sizeof(ms));
    }
}

// A string the answer's header query gives; false when the answer has none.
bool QueryString(HINTERNET request, DWORD info, const std::wstring& name, std::wstring& value)
{
    std::wstring buffer = name;
    buffer.resize(std::max<std::size_t>(name.size() + 1, 256));
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (::HttpQueryInfoW(request, info, buffer.data(), &size, nullptr)) {
            buffer.resize(size / sizeof(wchar_t));
            value = buffer;
            return true;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        buffer = name;
        buffer.resize(size / sizeof(wchar_t) + 1);
    }
    return false;
}

// The characters of the answer's status line and header lines.
std::size_t RawHeaderSize(HINTERNET request)
{
    DWORD size = 0;
    if (::HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr))
        return 0;
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size / sizeof(wchar_t) : 0;
}

// Follows one blocking HttpSendRequestW through WinInet's status callback
// (the request handle's context points here) and ends it by closing the
// request handle when it outlives our limits.
struct SendWatch {
    enum class Phase { Connecting, Sending, Receiving };
    enum class Verdict { None, TimedOut, TooSlow, TooLong };

    std::mutex mutex;
    std::condition_variable wake;
    bool active = false;
    bool stop = false;
    Phase phase = Phase::Connecting;
    Clock::time_point phaseStart;
    Clock::time_point windowStart;
    std::size_t windowBytes = 0;
    std::size_t bytes = 0;
    std::size_t allowance = kMaxHeaderBytes;
    bool requestSent = false;
    Verdict verdict = Verdict::None;
    std::uint32_t connectMs = kDefaultTimeout;
    std::uint32_t sendMs = kDefaultTimeout;
    std::uint32_t receiveMs = kDefaultTimeout;

    void OnStatus(DWORD status, const void* info, DWORD length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!active)
            return;
        const auto now = Clock::now();
        switch (status) {
        case INTERNET_STATUS_SENDING_REQUEST:
            phase = Phase::Sending;
            phaseStart = now;
            break;
        case INTERNET_STATUS_REQUEST_SENT:
            phase = Phase::Receiving;
            phaseStart = windowStart = now;
            windowBytes = 0;
            requestSent = true;
            break;
        case INTERNET_STATUS_RESPONSE_RECEIVED:
            if (phase == Phase::Receiving && info && length >= sizeof(DWORD)) {
                DWORD n = 0;
                std::memcpy(&n, info, sizeof(n));
                windowBytes += n;
                bytes += n;
            }
            break;
        default:
            break;
        }
    }

    // Under the lock: the verdict now, or how long all is well.
    Verdict Judge(Clock::time_point now, Clock::duration& wait)
    {
        using std::chrono::milliseconds;
        wait = milliseconds(100);
        if (bytes > allowance + kHeaderReceiveSlack)
            return Verdict::TooLong;
        if (phase != Phase::Receiving) {
            const milliseconds limit(std::max<std::uint32_t>(phase == Phase::Connecting ? connectMs : sendMs, 1));
            if (now - phaseStart >= limit)
                return Verdict::TimedOut;
            wait = std::min<Clock::duration>(wait, phaseStart + limit - now);
            return Verdict::None;
        }
        const milliseconds limit(std::max<std::uint32_t>(receiveMs, 1));
        if (now - windowStart >= limit) {
            if (windowBytes < kMinBytesPerReceiveTimeout)
                return Verdict::TooSlow;
            windowStart = now;
            windowBytes = 0;
        }
        wait = std::min<Clock::duration>(wait, windowStart + limit - now);
        return Verdict::None;
    }

    void Run(HINTERNET request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            Clock::duration wait{};
            const Verdict v = Judge(Clock::now(), wait);
            if (v != Verdict::None) {
                verdict = v;
                active = false;
                lock.unlock();
                // Ends the blocking call on the requesting thread; the
                // callbacks of the closing come to this thread.
                ::InternetCloseHandle(request);
                return;
            }
            wake.wait_for(lock, wait);
        }
    }
};

void CALLBACK OnInternetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    if (context)
        reinterpret_cast<SendWatch*>(context)->OnStatus(status, info, length);
}

// The session handle, shared by the session object and its connections.
struct Session {
    InternetHandle handle;
    DWORD openError = 0;

    Session()
    {
        handle.Reset(::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!handle)
            openError = ::GetLastError();
        else
            ::InternetSetStatusCallbackW(handle.Get(), &OnInternetStatus);
    }
};

} // namespace

CInternetException::CInternetException(std::uint32_t error, std::string text)
    : m_error(error), m_text(std::move(text))
{
}

void CInternetException::ReportError() const
{
    MessageBox(m_text, {}, MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST | MB_SETFOREGROUND);
}

bool ParseUrl(const std::string& address, UrlParts& parts)
{
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    UrlParts out;
    if (!CrackUrl(ToWide(address), out, scheme))
        return false;
    if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS)
        return false;
    parts = out;
    return true;
}

// ---------------------------------------------------------------------------

struct CHttpConnection::Impl {
    std::shared_ptr<Session> session;
    std::string server;
    std::uint16_t port = 0;
    bool secure = false;
    std::uint32_t connectTimeout = kDefaultTimeout;
    std::uint32_t sendTimeout = kDefaultTimeout;
    std::uint32_t receiveTimeout = kDefaultTimeout;
    InternetHandle connect;
    bool busy = false; // a request is open on the connection

    // A connection handle to server:port; it contacts nobody.
    HINTERNET Connect(InternetHandle& into, const std::string& host, std::uint16_t hostPort)
    {
        into.Reset(::InternetConnectW(session->handle.Get(), ServerName(host).c_str(), hostPort, nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0));
        if (!into)
            throw LastError();
        SetTimeouts(into.Get(), connectTimeout, sendTimeout, receiveTimeout);
        return into.Get();
    }
};

struct CHttpFile::Impl {
    CHttpConnection::Impl* connection = nullptr;
    std::string verb;
    std::string object;
    // Before the handles: WinInet calls back into it until they are closed.
    SendWatch watch;
    // A connection to the server that a redirect led to.
    InternetHandle otherServer;
    InternetHandle request;
    bool sent = false;
    std::uint32_t status = 0;
    std::vector<std::string> redirects;
    std::size_t headerBytes = 0;

    // The body: what the answer announced, what has been read, whether the
    // end was met.
    bool bounded = false;
    std::uint64_t bodyLeft = 0;
    bool ended = false;
    // A failure met after some bytes had come: raised once they are read.
    std::exception_ptr pendingError;

    ~Impl() { Detach(); }

    // Closing a request whose body was not read to its end leaves the
    // socket to WinInet: some implementations read the rest of an announced
    // body while it keeps coming, to keep the socket for the next request.
    void Detach()
    {
        request.Reset();
        otherServer.Reset();
        if (connection)
            connection->busy = false;
        connection = nullptr;
    }

    // One request to one server, sent, with the answer's headers in.
    void SendOne(HINTERNET connect, bool secure, const std::string& target, const std::wstring& headers)
    {
        CHttpConnection::Impl& c = *connection;
        DWORD flags = INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD
                      | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES
                      | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI;
        if (secure)
            flags |= INTERNET_FLAG_SECURE;
        request.Reset(::HttpOpenRequestW(connect, ToWide(verb).c_str(), ToWide(target).c_str(), nullptr, nullptr, nullptr,
                                         flags, reinterpret_cast<DWORD_PTR>(&watch)));
        if (!request)
            throw LastError();
        SetTimeouts(request.Get(), c.connectTimeout, c.sendTimeout, c.receiveTimeout);

        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.active = true;
            watch.stop = false;
            watch.phase = SendWatch::Phase::Connecting;
            watch.phaseStart = Clock::now();
            watch.windowBytes = 0;
            watch.bytes = 0;
            watch.allowance = kMaxHeaderBytes - std::min(headerBytes, kMaxHeaderBytes);
            watch.requestSent = false;
            watch.verdict = SendWatch::Verdict::None;
            watch.connectMs = c.connectTimeout;
            watch.sendMs = c.sendTimeout;
            watch.receiveMs = c.receiveTimeout;
        }
        const HINTERNET handle = request.Get();
        std::thread watcher([this, handle] { watch.Run(handle); });
        const BOOL ok = ::HttpSendRequestW(handle, headers.empty() ? nullptr : headers.c_str(),
                                           static_cast<DWORD>(headers.size()), nullptr, 0);
        const DWORD error = ok ? 0 : ::GetLastError();
        const auto end = Clock::now();
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.stop = true;
            watch.active = false;
        }
        watch.wake.notify_all();
        watcher.join();

        switch (watch.verdict) {
        case SendWatch::Verdict::None:
            break;
        case SendWatch::Verdict::TimedOut:
            request.Forget();
            throw CInternetException(ERROR_INTERNET_TIMEOUT, SystemText(ERROR_INTERNET_TIMEOUT));
        case SendWatch::Verdict::TooSlow:
            request.Forget();
            if (watch.windowBytes == 0)
                throw CInternetException(ERROR_INTERNET_TIMEOUT, SystemText(ERROR_INTERNET_TIMEOUT));
            throw Error(ERROR_INTERNET_TIMEOUT, "the server sends too slowly");
        case SendWatch::Verdict::TooLong:
            request.Forget();
            throw Error(ERROR_HTTP_INVALID_SERVER_RESPONSE, "its headers are too long");
        }
        if (!ok) {
            // A connection that ends while the answer is awaited, once the
            // receive time-out has passed, is that time-out (some WinInet
            // implementations report the receive that timed out so).
            if ((error == ERROR_INTERNET_CONNECTION_ABORTED || error == ERROR_INTERNET_CONNECTION_RESET) && watch.requestSent
                && end - watch.phaseStart >= std::chrono::milliseconds(c.receiveTimeout) * 9 / 10)
                throw CInternetException(ERROR_INTERNET_TIMEOUT, SystemText(ERROR_INTERNET_TIMEOUT));
            throw ErrorFromSystem(error);
        }

        DWORD code = 0;
        DWORD size = sizeof(code);
        if (!::HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            throw LastError();
        status = code;
        headerBytes += RawHeaderSize(request.Get());
        if (headerBytes > kMaxHeaderBytes)
            throw Error(ERROR_HTTP_INVALID_SERVER_RESPONSE, "its headers are too long");
    }

    // The address a redirect answer leads to; empty when the answer is final.
    std::string RedirectTarget(const std::string& current) const
    {
        if (status < 300 || status > 399 || status == 304)
            return {};
        std::wstring location;
        if (!QueryString(request.Get(), HTTP_QUERY_CUSTOM, L"Location", location) || location.empty())
            return {};
        const std::wstring base = ToWide(current);
        std::wstring combined(2048, L'\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            DWORD length = static_cast<DWORD>(combined.size());
            if (::InternetCombineUrlW(base.c_str(), location.c_str(), combined.data(), &length, ICU_ENCODE_SPACES_ONLY)) {
                combined.resize(length);
                return FromWide(combined);
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                break;
            combined.assign(length + 1, L'\0');
        }
        throw Error(kRedirectFailed, "the address it leads to cannot be read");
    }

    void StartBody()
    {
        std::wstring value;
        bounded = false;
        ended = false;
        // WinInet ends a body at its Content-Length on a kept connection;
        // on one that the server closes it may read on. The announced size
        // is all there is.
        if (!QueryString(request.Get(), HTTP_QUERY_TRANSFER_ENCODING, L"", value)
            && QueryString(request.Get(), HTTP_QUERY_CONTENT_LENGTH, L"", value) && !value.empty() && value.size() <= 19
            && value.find_first_not_of(L"0123456789") == std::wstring::npos) {
            bounded = true;
            bodyLeft = std::stoull(value);
        }
    }
};

CHttpConnection::CHttpConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CHttpConnection::~CHttpConnection() = default;

bool CHttpConnection::SetOption(int option, std::uint32_t value)
{
    switch (option) {
    case OptionConnectTimeout:
        m_impl->connectTimeout = value;
        break;
    case OptionSendTimeout:
        m_impl->sendTimeout = value;
        break;
    case OptionReceiveTimeout:
        m_impl->receiveTimeout = value;
        break;
    default:
        return false;
    }
    if (m_impl->connect)
        SetTimeouts(m_impl->connect.Get(), m_impl->connectTimeout, m_impl->sendTimeout, m_impl->receiveTimeout);
    return true;
}

const std::string& CHttpConnection::Server() const
{
    return m_impl->server;
}

std::uint16_t CHttpConnection::Port() const
{
    return m_impl->port;
}

void CHttpConnection::Close()
{
    if (m_impl->busy)
        return; // the open request still uses the handle; it goes with the connection
    m_impl->connect.Reset();
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const std::string& verb, const std::string& object)
{
    if (m_impl->busy)
        throw Error(ERROR_INTERNET_INTERNAL_ERROR, "another request is still open on this connection");
    if (!m_impl->connect)
        m_impl->Connect(m_impl->connect, m_impl->server, m_impl->port);
    auto impl = std::make_unique<CHttpFile::Impl>();
    impl->connection = m_impl.get();
    impl->verb = verb.empty() ? "GET" : verb;
    impl->object = object.empty() || object[0] != '/' ? "/" + object : object;
    m_impl->busy = true;
    return std::unique_ptr<CHttpFile>(new CHttpFile(std::move(impl)));
}

namespace {

// The session of each CInternetSession object (the class has no room of
// its own for it).
std::mutex g_sessionsMutex;
std::vector<std::pair<const CInternetSession*, std::shared_ptr<Session>>> g_sessions;

std::shared_ptr<Session> SessionOf(const CInternetSession* owner, bool create)
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (const auto& [key, session] : g_sessions)
        if (key == owner)
            return session;
    if (!create)
        return nullptr;
    auto session = std::make_shared<Session>();
    g_sessions.emplace_back(owner, session);
    return session;
}

void DropSession(const CInternetSession* owner)
{
    std::shared_ptr<Session> dropped;
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it) {
        if (it->first == owner) {
            dropped = std::move(it->second);
            g_sessions.erase(it);
            break;
        }
    }
}

} // namespace

CInternetSession::CInternetSession()
{
    SessionOf(this, true);
}

CInternetSession::~CInternetSession()
{
    DropSession(this);
}

void CInternetSession::Close()
{
    // The handle lives on while connections of the session use it.
    DropSession(this);
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::string& server, std::uint16_t port, bool secure)
{
    if (server.empty()) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto session = SessionOf(this, true);
    if (!session->handle) {
        SetLastErrorFromSystem(session->openError);
        return nullptr;
    }
    auto impl = std::make_unique<CHttpConnection::Impl>();
    impl->session = session;
    impl->server = server;
    impl->port = port ? port : (secure ? 443 : 80);
    impl->secure = secure;
    try {
        impl->Connect(impl->connect, impl->server, impl->port);
    } catch (const CInternetException& e) {
        SetLastError(e.m_error, e.m_text);
        return nullptr;
    }
    return std::unique_ptr<CHttpConnection>(new CHttpConnection(std::move(impl)));
}

// ---------------------------------------------------------------------------

CHttpFile::CHttpFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CHttpFile::~CHttpFile() = default;

void CHttpFile::Close()
{
    m_impl->Detach();
}

bool CHttpFile::SendRequest(const std::string& headers)
{
    Impl& r = *m_impl;
    if (!r.connection || r.sent)
        return false;
    r.sent = true;
    CHttpConnection::Impl& c = *r.connection;
    const std::wstring wideHeaders = ToWide(headers);

    bool secure = c.secure;
    std::string server = c.server;
    std::uint16_t port = c.port;
    std::string target = r.object;
    HINTERNET connect = c.connect.Get();
    for (int redirects = 0;; ++redirects) {
        r.SendOne(connect, secure, target, wideHeaders);
        const std::string next = r.RedirectTarget(MakeUrl(secure, server, port, target));
        if (next.empty())
            break;
        if (redirects == kMaxRedirects)
            throw Error(kRedirectFailed, "too many redirects");
        UrlParts parts;
        INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
        if (!CrackUrl(ToWide(next), parts, scheme) || (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS))
            throw Error(kRedirectFailed, "it leads to an address other than http or https");
        // Never from https down to http.
        if (c.secure && !parts.secure)
            throw Error(kRedirectFailed, "it leads from https to http");
        r.redirects.push_back(next);
        r.request.Reset();
        if (parts.secure == c.secure && Lower(parts.server) == Lower(c.server) && parts.port == c.port)
            connect = c.connect.Get();
        else
            connect = c.Connect(r.otherServer, parts.server, parts.port);
        secure = parts.secure;
        server = parts.server;
        port = parts.port;
        target = parts.object;
    }
    r.StartBody();
    return true;
}

bool CHttpFile::QueryStatusCode(std::uint32_t& status) const
{
    if (!m_impl->sent || m_impl->status == 0)
        return false;
    status = m_impl->status;
    return true;
}

bool CHttpFile::QueryContentLength(std::uint64_t& length) const
{
    std::wstring value;
    if (!m_impl->request || !QueryString(m_impl->request.Get(), HTTP_QUERY_CONTENT_LENGTH, L"", value))
        return false;
    if (value.empty() || value.find_first_not_of(L"0123456789") != std::wstring::npos || value.size() > 19)
        return false;
    length = std::stoull(value);
    return true;
}

bool CHttpFile::QueryHeader(const std::string& name, std::string& value) const
{
    std::wstring wide;
    if (!m_impl->request || name.empty() || !QueryString(m_impl->request.Get(), HTTP_QUERY_CUSTOM, ToWide(name), wide))
        return false;
    value = FromWide(wide);
    return true;
}

const std::vector<std::string>& CHttpFile::Redirects() const
{
    return m_impl->redirects;
}

std::size_t CHttpFile::Read(void* buffer, std::size_t size)
{
    return Read(buffer, size, size);
}

std::size_t CHttpFile::Read(void* buffer, std::size_t size, std::size_t capacity)
{
    Impl& r = *m_impl;
    if (!r.request || !r.status || size == 0 || r.ended)
        return 0;
    capacity = std::max(capacity, size);
    if (r.pendingError)
        std::rethrow_exception(r.pendingError);
    const HINTERNET request = r.request.Get();
    const std::chrono::milliseconds receiveTimeout(std::max<std::uint32_t>(r.connection->receiveTimeout, 1));
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    Clock::time_point windowStart = Clock::now();
    std::size_t windowBytes = 0;
    try {
        while (got < size) {
            if (r.bounded && r.bodyLeft == 0) {
                r.ended = true;
                break;
            }
            const auto now = Clock::now();
            if (now - windowStart >= receiveTimeout) {
                if (windowBytes == 0)
                    throw CInternetException(ERROR_INTERNET_TIMEOUT, SystemText(ERROR_INTERNET_TIMEOUT));
                if (windowBytes < kMinBytesPerReceiveTimeout)
                    throw Error(ERROR_INTERNET_TIMEOUT, "the server sends too slowly");
                windowStart = now;
                windowBytes = 0;
            }
            // Returns once any bytes are there (or the end, or a receive
            // time-out).
            DWORD available = 0;
            if (!::InternetQueryDataAvailable(request, &available, 0, 0)) {
                const DWORD error = ::GetLastError();
                // A connection that the server ends early ends the body:
                // the caller compares what came with what was announced.
                if (error == ERROR_INTERNET_CONNECTION_ABORTED || error == kSocketAborted) {
                    r.ended = true;
                    break;
                }
                throw ErrorFromSystem(error);
            }
            if (available == 0) {
                r.ended = true;
                break;
            }
            // All that is there, as far as the buffer has room: a later
            // Read need not ask for it again.
            std::uint64_t want = std::min<std::uint64_t>(capacity - got, available);
            if (r.bounded)
                want = std::min(want, r.bodyLeft);
            DWORD n = 0;
            if (!::InternetReadFile(request, out + got, static_cast<DWORD>(want), &n)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_INTERNET_CONNECTION_ABORTED || error == kSocketAborted) {
                    r.ended = true;
                    break;
                }
                throw ErrorFromSystem(error);
            }
            if (n == 0) {
                r.ended = true;
                break;
            }
            got += n;
            windowBytes += n;
            if (r.bounded)
                r.bodyLeft -= n;
        }
    } catch (const CInternetException&) {
        if (got == 0)
            throw;
        // The bytes that came before the failure are the caller's: a
        // short read now, the failure at the next Read.
        r.pendingError = std::current_exception();
    }
    return got;
}

} // namespace platform
