// The HTTP client over libcurl's multi interface.
//
// One easy handle per connection, reused for every request so that libcurl
// keeps the socket alive between them. The body is pulled: libcurl reads the
// socket only while a Read waits for bytes. What it hands over goes straight
// into the reader's buffer, as far as the reader offered room; the rest
// waits in a block of kSpill bytes, allocated once per request. When that
// is full too the transfer is paused (libcurl keeps the one piece it was
// handing over) until the next Read, so a slow reader, or one that stops
// reading, throttles the socket, and no more than that block and libcurl's
// receive buffer of a body is ever held.
//
// Time-outs follow the request's steps: connecting (until libcurl has a
// connection for the request), sending (until the request is out) and
// receiving (headers and body), each with its own option.
#include "platform/Http.h"

#include "platform/LastError.h"
#include "platform/MessageBox.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// libcurl's receive buffer: the most one receive from the socket brings.
constexpr long kReceiveBuffer = 128 * 1024;
// The bytes of a body that may wait for the reader.
constexpr std::size_t kSpill = 128 * 1024;
constexpr std::uint32_t kDefaultTimeout = 60000;
// A wait that receives less than this within one receive time-out is a
// time-out too: a server that drips a byte a second never ends a read.
constexpr std::size_t kMinBytesPerReceiveTimeout = 1024;
// The header lines of one request's answers (redirects included) together:
// more is no answer of a patch server, and would never end at the floor's
// pace.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

using Clock = std::chrono::steady_clock;

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return text.substr(b, e - b);
}

// The bytes of a body that came when the reader had no room for them: a
// block of fixed size, allocated with the first of them, filled from the
// front while libcurl hands bytes over and emptied by the next Reads (which
// let libcurl hand over more only once it is empty).
class Spill {
public:
    explicit Spill(std::size_t capacity) : m_capacity(capacity) {}

    std::size_t Size() const { return m_end - m_begin; }
    std::size_t Room() const { return m_capacity - m_end; }

    // n must fit (n <= Room()).
    void Put(const char* data, std::size_t n)
    {
        if (n == 0)
            return;
        if (!m_data)
            m_data = std::make_unique<char[]>(m_capacity);
        std::memcpy(m_data.get() + m_end, data, n);
        m_end += n;
    }

    // Up to n bytes from the front; how many were taken.
    std::size_t Take(char* out, std::size_t n)
    {
        n = std::min(n, Size());
        if (n > 0)
            std::memcpy(out, m_data.get() + m_begin, n);
        m_begin += n;
        if (m_begin == m_end)
            m_begin = m_end = 0;
        return n;
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// The Windows Internet code and standard text for a libcurl failure.
CInternetException ErrorFromCurl(CURLcode code, const char* detail)
{
    std::uint32_t error = ERROR_INTERNET_INTERNAL_ERROR;
    const char* text = "An internal error occurred in the Internet client";
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        error = ERROR_INTERNET_TIMEOUT;
        text = "The operation timed out";
        break;
    case CURLE_URL_MALFORMAT:
        error = ERROR_INTERNET_INVALID_URL;
        text = "The URL is invalid";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        error = ERROR_INTERNET_NAME_NOT_RESOLVED;
        text = "The server name or address could not be resolved";
        break;
    case CURLE_COULDNT_CONNECT:
        error = ERROR_INTERNET_CANNOT_CONNECT;
        text = "A connection with the server could not be established";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        error = ERROR_INTERNET_CONNECTION_RESET;
        text = "The connection with the server was reset";
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        error = ERROR_INTERNET_CONNECTION_ABORTED;
        text = "The connection with the server was terminated abnormally";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        text = "The server response could not be parsed";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
        error = 12156; // ERROR_HTTP_REDIRECT_FAILED
        text = "The redirection failed because either the scheme changed or all attempts made to redirect failed";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        error = 12175; // ERROR_INTERNET_SECURE_FAILURE
        text = "A security error occurred: the server's certificate could not be verified";
        break;
    default:
        break;
    }
    std::string message = text;
    const std::string more = detail && *detail ? detail : curl_easy_strerror(code);
    if (!more.empty())
        message += " (" + more + ")";
    return CInternetException(error, message);
}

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
    UrlParts out;
    CURLU* url = curl_url();
    if (!url)
        return false;
    bool ok = false;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        char* path = nullptr;
        char* query = nullptr;
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(url, CURLUPART_HOST, &host, 0);
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        curl_url_get(url, CURLUPART_PATH, &path, 0);
        curl_url_get(url, CURLUPART_QUERY, &query, 0);
        const std::string s = scheme ? Lower(scheme) : std::string();
        if ((s == "http" || s == "https") && host && *host && port) {
            out.secure = s == "https";
            out.server = host;
            const long p = std::strtol(port, nullptr, 10);
            if (p > 0 && p < 65536) {
                out.port = static_cast<std::uint16_t>(p);
                out.object = path && *path ? path : "/";
                if (query)
                    out.object += std::string("?") + query;
                ok = true;
            }
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(path);
        curl_free(query);
    }
    curl_url_cleanup(url);
    if (ok)
        parts = out;
    return ok;
}

// ---------------------------------------------------------------------------

struct CHttpConnection::Impl {
    std::string server;
    std::uint16_t port = 0;
    bool secure = false;
    std::uint32_t connectTimeout = kDefaultTimeout;
    std::uint32_t sendTimeout = kDefaultTimeout;
    std::uint32_t receiveTimeout = kDefaultTimeout;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool busy = false; // a request owns the easy handle

    ~Impl()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

struct CHttpFile::Impl {
    CHttpConnection::Impl* connection = nullptr;
    std::string verb;
    std::string object;
    curl_slist* headers = nullptr;
    bool added = false;     // in the multi handle
    bool sent = false;
    bool headersDone = false;
    bool done = false;      // the transfer has ended
    bool paused = false;    // the body callback paused the transfer
    CURLcode result = CURLE_OK;
    char errorText[CURL_ERROR_SIZE] = {};
    // A failure met after some bytes had come: raised once they are read.
    std::exception_ptr pendingError;

    // The answer being received (the last one after redirects).
    std::uint32_t status = 0;
    std::vector<std::pair<std::string, std::string>> answerHeaders;
    std::vector<std::string> redirects;
    std::size_t headerBytes = 0;
    bool headersTooLong = false;

    // Body bytes that came before the reader had room for them.
    Spill spill{kSpill};
    // The buffer of the Read in progress (null outside Read): wanted bytes,
    // room, and the bytes put there so far.
    char* target = nullptr;
    std::size_t want = 0;
    std::size_t room = 0;
    std::size_t filled = 0;

    // The step of the request: each has its own time-out.
    enum class Phase { Connecting, Sending, Receiving };
    Phase phase = Phase::Connecting;
    Clock::time_point phaseStart;
    // Receiving: the last byte or the start of the wait, and the bytes of
    // the current window of one receive time-out.
    Clock::time_point lastActivity;
    Clock::time_point windowStart;
    std::size_t windowBytes = 0;

    ~Impl() { Detach(); }

    void Detach()
    {
        if (added && connection && connection->multi && connection->easy)
            curl_multi_remove_handle(connection->multi, connection->easy);
        added = false;
        if (headers)
            curl_slist_free_all(headers);
        headers = nullptr;
        if (connection) {
            if (connection->easy) {
                curl_easy_setopt(connection->easy, CURLOPT_WRITEDATA, nullptr);
                curl_easy_setopt(connection->easy, CURLOPT_HEADERDATA, nullptr);
                curl_easy_setopt(connection->easy, CURLOPT_PREREQDATA, nullptr);
                curl_easy_setopt(connection->easy, CURLOPT_DEBUGDATA, nullptr);
                curl_easy_setopt(connection->easy, CURLOPT_ERRORBUFFER, nullptr);
            }
            connection->busy = false;
        }
        connection = nullptr;
    }

    void StartPhase(Phase p)
    {
        phase = p;
        phaseStart = Clock::now();
        if (p == Phase::Receiving)
            StartWait();
    }

    // A new wait for bytes (the answer, or a Read).
    void StartWait()
    {
        lastActivity = windowStart = Clock::now();
        windowBytes = 0;
    }

    void Received(std::size_t n)
    {
        if (phase != Phase::Receiving)
            StartPhase(Phase::Receiving); // the answer is the proof that the request went out
        lastActivity = Clock::now();
        windowBytes += n;
    }

    // libcurl has a connection for the next request (new or reused): the
    // request is being sent. Each redirect followed comes here again.
    static int OnPrereq(void* user, char*, char*, int, int)
    {
        auto* self = static_cast<Impl*>(user);
        if (!self)
            return CURL_PREREQFUNC_OK;
        if (self->IsRedirectFollowed() && self->connection && self->connection->easy) {
            char* url = nullptr;
            if (curl_easy_getinfo(self->connection->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
                self->redirects.emplace_back(url);
        }
        self->StartPhase(Phase::Sending);
        return CURL_PREREQFUNC_OK;
    }

    // The request's head went out: from now on the answer is awaited.
    static int OnDebug(CURL*, curl_infotype type, char*, std::size_t, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (self && type == CURLINFO_HEADER_OUT && self->phase == Phase::Sending)
            self->StartPhase(Phase::Receiving);
        return 0;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        if (!self)
            return n;
        self->Received(n);
        self->headerBytes += n;
        if (self->headerBytes > kMaxHeaderBytes) {
            self->headersTooLong = true;
            return 0; // libcurl ends the transfer
        }
        std::string line(data, n);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer starts (an interim or redirect answer came before).
            self->answerHeaders.clear();
            self->headersDone = false;
            const std::size_t sp = line.find(' ');
            self->status = sp == std::string::npos ? 0 : static_cast<std::uint32_t>(std::strtoul(line.c_str() + sp + 1, nullptr, 10));
            return n;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) {
            if (self->status >= 200 && !self->IsRedirectFollowed())
                self->headersDone = true;
            return n;
        }
        const std::size_t colon = trimmed.find(':');
        if (colon != std::string::npos)
            self->answerHeaders.emplace_back(Lower(Trim(trimmed.substr(0, colon))), Trim(trimmed.substr(colon + 1)));
        return n;
    }

    bool IsRedirectFollowed() const
    {
        if (status < 300 || status > 399 || status == 304)
            return false;
        for (const auto& [name, value] : answerHeaders)
            if (name == "location")
                return true;
        return false;
    }

    // A piece of the body: into the reader's buffer as far as it has room,
    // the rest into the spill. A piece that does not fit stays with libcurl,
    // which stops reading the socket until Resume. So does one that would
    // only spill past a reader that offered large room and has what it
    // wants: its next Read takes it straight from libcurl.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        if (!self)
            return n;
        const std::size_t direct = self->target ? std::min(n, self->room - self->filled) : 0;
        const std::size_t rest = n - direct;
        if (rest > self->spill.Room()
            || (rest > 0 && self->target && self->room >= kSpill && self->filled >= self->want)) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->Received(n);
        self->headersDone = true;
        if (direct > 0) {
            std::memcpy(self->target + self->filled, data, direct);
            self->filled += direct;
        }
        self->spill.Put(data + direct, rest);
        return n;
    }

    // Lets a paused transfer go on (libcurl hands over the piece it kept).
    void Resume()
    {
        if (!paused)
            return;
        paused = false;
        const CURLcode code = curl_easy_pause(connection->easy, CURLPAUSE_CONT);
        if (code != CURLE_OK)
            throw ErrorFromCurl(code, nullptr);
    }

    // Raises 12002 when the current step has run out of time. Otherwise
    // returns how long the transfer may still be waited for.
    std::chrono::milliseconds CheckTime()
    {
        using std::chrono::milliseconds;
        const auto now = Clock::now();
        auto limit = [](std::uint32_t ms) { return milliseconds(std::max(ms, 1u)); };
        milliseconds left;
        if (phase != Phase::Receiving) {
            const auto timeout = limit(phase == Phase::Connecting ? connection->connectTimeout : connection->sendTimeout);
            left = timeout - std::chrono::duration_cast<milliseconds>(now - phaseStart);
        } else {
            const auto timeout = limit(connection->receiveTimeout);
            if (now - windowStart >= timeout) {
                if (windowBytes < kMinBytesPerReceiveTimeout)
                    throw CInternetException(ERROR_INTERNET_TIMEOUT, "The operation timed out (the server sends too slowly)");
                windowStart = now;
                windowBytes = 0;
            }
            left = std::min(timeout - std::chrono::duration_cast<milliseconds>(now - lastActivity),
                            timeout - std::chrono::duration_cast<milliseconds>(now - windowStart));
        }
        if (left <= milliseconds(0))
            throw CInternetException(ERROR_INTERNET_TIMEOUT, "The operation timed out");
        return left;
    }

    // Drives the transfer once: waits at most until the current step's
    // time-out, raising 12002 when it strikes.
    void Pump()
    {
        CURLM* multi = connection->multi;
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, curl_multi_strerror(mc));
        CollectResult();
        if (done || Satisfied())
            return;
        const auto left = CheckTime();
        int numfds = 0;
        mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 200)), &numfds);
        if (mc != CURLM_OK)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, curl_multi_strerror(mc));
        mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, curl_multi_strerror(mc));
        CollectResult();
    }

    void CollectResult()
    {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(connection->multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == connection->easy) {
                done = true;
                result = msg->data.result;
            }
        }
    }

    // What the current wait is for: the answer's headers, or want bytes.
    bool waitingForHeaders = false;
    bool Satisfied() const { return waitingForHeaders ? headersDone : filled >= want; }
};

CHttpConnection::CHttpConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CHttpConnection::~CHttpConnection() = default;

bool CHttpConnection::SetOption(int option, std::uint32_t value)
{
    switch (option) {
    case OptionConnectTimeout:
        m_impl->connectTimeout = value;
        return true;
    case OptionSendTimeout:
        m_impl->sendTimeout = value;
        return true;
    case OptionReceiveTimeout:
        m_impl->receiveTimeout = value;
        return true;
    default:
        return false;
    }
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
    if (m_impl->easy) {
        curl_easy_cleanup(m_impl->easy);
        m_impl->easy = nullptr;
    }
    if (m_impl->multi) {
        curl_multi_cleanup(m_impl->multi);
        m_impl->multi = nullptr;
    }
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const std::string& verb, const std::string& object)
{
    if (m_impl->busy)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "Another request is still open on this connection");
    if (!m_impl->multi) {
        m_impl->multi = curl_multi_init();
        m_impl->easy = curl_easy_init();
        if (!m_impl->multi || !m_impl->easy)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "The Internet client could not be set up");
    }
    auto impl = std::make_unique<CHttpFile::Impl>();
    impl->connection = m_impl.get();
    impl->verb = verb.empty() ? "GET" : verb;
    impl->object = object.empty() || object[0] != '/' ? "/" + object : object;
    m_impl->busy = true;
    return std::unique_ptr<CHttpFile>(new CHttpFile(std::move(impl)));
}

CInternetSession::CInternetSession()
{
    GlobalInit();
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::Close() {}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::string& server, std::uint16_t port, bool secure)
{
    if (server.empty()) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto impl = std::make_unique<CHttpConnection::Impl>();
    impl->server = server;
    impl->port = port ? port : (secure ? 443 : 80);
    impl->secure = secure;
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
    CHttpConnection::Impl& c = *r.connection;
    CURL* easy = c.easy;

    std::string host = c.server;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const std::string url = std::string(c.secure ? "https://" : "http://") + host + ":" + std::to_string(c.port) + r.object;

    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find('\n', pos);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = Trim(headers.substr(pos, end - pos));
        if (!line.empty())
            r.headers = curl_slist_append(r.headers, line.c_str());
        pos = end + 1;
    }
    // A request of ours never waits for "100 Continue".
    r.headers = curl_slist_append(r.headers, "Expect:");

    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.verb == "GET" ? nullptr : r.verb.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r.headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(c.connectTimeout, 1u)));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http, never to any other scheme.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, c.secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &r);
    // The debug callback is libcurl's one word that the request is out;
    // nothing is printed.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &r);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r.errorText);

    const CURLMcode mc = curl_multi_add_handle(c.multi, easy);
    if (mc != CURLM_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, curl_multi_strerror(mc));
    r.added = true;
    r.sent = true;
    r.StartPhase(Impl::Phase::Connecting);
    r.waitingForHeaders = true;
    while (!r.headersDone && !r.done)
        r.Pump();
    r.waitingForHeaders = false;
    if (r.headersTooLong)
        throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed (its headers are too long)");
    if (r.done && r.result != CURLE_OK && !(r.headersDone && r.result == CURLE_PARTIAL_FILE))
        throw ErrorFromCurl(r.result, r.errorText);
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
    std::string value;
    if (!QueryHeader("Content-Length", value))
        return false;
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19)
        return false;
    length = std::strtoull(value.c_str(), nullptr, 10);
    return true;
}

bool CHttpFile::QueryHeader(const std::string& name, std::string& value) const
{
    const std::string key = Lower(name);
    for (const auto& [n, v] : m_impl->answerHeaders) {
        if (n == key) {
            value = v;
            return true;
        }
    }
    return false;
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
    if (!r.added || size == 0)
        return 0;
    capacity = std::max(capacity, size);
    if (r.pendingError && r.spill.Size() == 0)
        std::rethrow_exception(r.pendingError);
    auto* out = static_cast<char*>(buffer);
    std::size_t n = r.spill.Take(out, capacity);
    if (n < size && !r.pendingError) {
        r.target = out;
        r.want = size;
        r.room = capacity;
        r.filled = n;
        r.StartWait();
        try {
            for (;;) {
                if (r.filled < size)
                    r.Resume();
                if (r.filled >= size || r.done)
                    break;
                r.Pump();
            }
        } catch (const CInternetException&) {
            if (r.filled == 0) {
                r.target = nullptr;
                throw;
            }
            // The bytes that came before the failure are the caller's: a
            // short read now, the failure at the next Read.
            r.pendingError = std::current_exception();
        }
        n = r.filled;
        r.target = nullptr;
        r.want = r.room = r.filled = 0;
    }
    if (n == 0 && r.done && r.result != CURLE_OK && r.result != CURLE_PARTIAL_FILE)
        throw ErrorFromCurl(r.result, r.errorText);
    return n;
}

} // namespace platform
