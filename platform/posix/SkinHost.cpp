#include "platform/posix/SkinHost_Impl.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>

namespace platform {

namespace {

constexpr std::size_t kMaxFileBytes = 32u << 20;
constexpr std::size_t kMaxBodyBytes = 64u << 10;
constexpr std::size_t kMaxClips = 256;
// Enough for a page's parallel connections plus its event streams.
constexpr std::size_t kServerThreads = 16;

std::string NewToken()
{
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const unsigned value = random();
        for (int k = 0; k < 8; ++k)
            token += kHex[(value >> (k * 4)) & 0xF];
    }
    return token;
}

// Compares without an early exit, so the time taken tells nothing about
// how much of the token was right.
bool SameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

void Refuse(httplib::Response& res, int status)
{
    res.status = status;
    res.set_content("", "text/plain");
}

} // namespace

CSkinHost::CSkinHost() : m_impl(std::make_unique<Impl>()) {}

CSkinHost::~CSkinHost()
{
    Stop();
}

void CSkinHost::SetCommands(std::vector<std::string> names)
{
    m_impl->commands = std::set<std::string>(names.begin(), names.end());
}

void CSkinHost::SetCommandSink(CommandSink sink)
{
    m_impl->onCommand = std::move(sink);
}

void CSkinHost::SetKeySink(KeySink sink)
{
    m_impl->onKey = std::move(sink);
}

void CSkinHost::SetGoneSink(GoneSink sink, unsigned graceMs)
{
    m_impl->onGone = std::move(sink);
    m_impl->graceMs = graceMs;
}

int CSkinHost::Port() const
{
    return m_impl->port;
}

const std::string& CSkinHost::Token() const
{
    return m_impl->token;
}

std::string CSkinHost::Address() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/" + m_impl->token + "/" + m_impl->page;
}

bool CSkinHost::Start(const std::string& folder, const std::string& page, std::string& error)
{
    Impl& impl = *m_impl;
    if (impl.running) {
        error = "the skin host is already running";
        return false;
    }
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) {
        error = "skin folder not found: " + folder;
        return false;
    }
    impl.root = resolved;
    if (impl.root.back() != '/')
        impl.root += '/';
    if (page.empty() || page.find('/') != std::string::npos || !skinhost::ResolveSkinFile(impl.root, page)) {
        error = "skin page not found: " + impl.root + page;
        return false;
    }
    impl.page = page;
    impl.token = NewToken();

    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server->set_payload_max_length(kMaxBodyBytes);
    server->set_keep_alive_timeout(2);
    server->set_default_headers({
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", "frame-ancestors 'none'"},
    });

    // Token and Host are checked before anything is routed or read.
    server->set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string host = "127.0.0.1:" + std::to_string(impl.port);
        if (req.get_header_value("Host") != host) {
            Refuse(res, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string& path = req.path;
        const std::size_t end = path.find('/', 1);
        if (path.size() < 2 || path[0] != '/' || end == std::string::npos ||
            !SameSecret(path.substr(1, end - 1), impl.token)) {
            Refuse(res, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST") {
            // Commands come only from our own page, never from a frame or
            // another site (a sandboxed frame sends "null").
            const std::string origin = req.get_header_value("Origin");
            if (!origin.empty() && origin != "http://" + host) {
                Refuse(res, 403);
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (req.method != "GET" && req.method != "HEAD") {
            Refuse(res, 405);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server->Get(R"(/[0-9a-f]+/events)", [&impl](const httplib::Request&, httplib::Response& res) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(impl.mutex);
            if (impl.stopping) {
                Refuse(res, 503);
                return;
            }
            id = impl.nextStreamId++;
        }
        impl.StreamOpened(id);
        auto lastSeq = std::make_shared<std::uint64_t>(0);
        auto first = std::make_shared<bool>(true);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&impl, id, lastSeq, first](std::size_t, httplib::DataSink& sink) {
                const std::optional<std::string> chunk = impl.NextStreamChunk(id, *lastSeq, *first);
                if (!chunk || !sink.write(chunk->data(), chunk->size()))
                    return false;
                impl.StreamWrote(id, *lastSeq);
                return true;
            },
            [&impl, id](bool) { impl.StreamClosed(id); });
    });

    server->Post(R"(/[0-9a-f]+/command)", [&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string command = req.get_param_value("c");
        if (!impl.commands.count(command)) {
            Refuse(res, 400);
            return;
        }
        if (impl.onCommand)
            impl.onCommand(command, req.get_param_value("a"));
        res.set_content("ok", "text/plain");
    });

    server->Post(R"(/[0-9a-f]+/key)", [&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.get_param_value("k");
        if (key != "Escape" && key != "Enter") {
            Refuse(res, 400);
            return;
        }
        if (impl.onKey)
            impl.onKey(key);
        res.set_content("ok", "text/plain");
    });

    server->Post(R"(/[0-9a-f]+/geometry)", [&impl](const httplib::Request& req, httplib::Response& res) {
        auto clips = skinhost::ParseGeometry(req.get_param_value("clips"), kMaxClips);
        {
            std::lock_guard lock(impl.mutex);
            impl.clips = std::move(clips);
            impl.geometryReported = true;
            impl.changed.notify_all();
        }
        res.set_content("ok", "text/plain");
    });

    server->Post(R"(/[0-9a-f]+/answer)", [&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string idText = req.get_param_value("id");
        char* end = nullptr;
        const unsigned long long id = std::strtoull(idText.c_str(), &end, 10);
        if (idText.empty() || *end != '\0' || !impl.AnswerBox(id, req.get_param_value("answer"))) {
            Refuse(res, 400);
            return;
        }
        res.set_content("ok", "text/plain");
    });

    server->Get(R"(/[0-9a-f]+/(.*))", [&impl](const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.matches[1];
        if (rel.empty())
            rel = impl.page;
        const std::optional<std::string> file = skinhost::ResolveSkinFile(impl.root, rel);
        const std::optional<std::string> data = file ? skinhost::ReadSkinFile(*file, kMaxFileBytes) : std::nullopt;
        if (!data) {
            Refuse(res, 404);
            return;
        }
        res.set_content(*data, skinhost::ContentTypeOf(*file).c_str());
    });

    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        error = "no loopback port could be opened for the skin";
        return false;
    }
    impl.port = port;
    impl.server = std::move(server);
    {
        std::lock_guard lock(impl.mutex);
        impl.running = true;
        impl.stopping = false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl.listenerEnded = ended;
    impl.listener = std::thread([&impl, ended] {
        impl.server->listen_after_bind();
        *ended = true;
    });
    impl.watcher = std::thread([&impl] { impl.WatchGone(); });
    // The server ignores a stop that comes before it runs: a Stop right
    // after Start would then wait for it for ever.
    for (int i = 0; i < 5000 && !impl.server->is_running() && !*ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void CSkinHost::Stop()
{
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.running)
            return;
        impl.stopping = true;
        impl.ResolveBoxesLocked();
    }
    // A stop that lands while the server is still getting ready is lost and
    // leaves the listener in accept(): ask again and knock on the port
    // until it has ended.
    impl.server->stop();
    for (int i = 0; impl.listenerEnded && !*impl.listenerEnded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i % 5 == 4 && !*impl.listenerEnded) {
            impl.server->stop();
            httplib::Client knock("127.0.0.1", impl.port);
            knock.set_connection_timeout(0, 200000);
            knock.Get("/");
        }
    }
    if (impl.listener.joinable())
        impl.listener.join();
    if (impl.watcher.joinable())
        impl.watcher.join();
    impl.EndBrowser();
    std::lock_guard lock(impl.mutex);
    impl.running = false;
    impl.server.reset();
}

bool CSkinHost::OpenBrowser()
{
    return m_impl->running && m_impl->StartBrowser(Address());
}

} // namespace platform
