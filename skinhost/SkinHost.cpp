/*
 * Sets up, starts and stops CSkinHost. The setters fill Impl before Start. Start checks the folder
 * and page, makes a fresh token, opens the port, and launches the server and the gone watcher
 * thread. Stop undoes this in order: it marks stopping under the mutex, releases the server, joins
 * the watcher and ends the browser.
 */
#include "skinhost/SkinHost.h"

#include "skinhost/Server.h"
#include "skinhost/SkinFiles.h"
#include "skinhost/SkinHost_Impl.h"
#include "skinhost/Token.h"

CSkinHost::Impl::Impl() = default;

CSkinHost::Impl::~Impl()
{
    // Resetting here ends the server before any other member goes, while the state its threads use
    // is still whole.
    server.reset();
}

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

void CSkinHost::SetBoxLabels(BoxLabels labels)
{
    m_impl->boxLabels = std::move(labels);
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
    const std::optional<std::string> root = skinhost::SkinRoot(folder);
    if (!root) {
        error = "skin folder not found: " + folder;
        return false;
    }
    impl.root = *root;
    // The page must be a single name at the root that resolves to a regular file.
    if (page.empty() || page.find('/') != std::string::npos || !skinhost::ResolveSkinFile(impl.root, page)) {
        error = "skin page not found: " + impl.root + page;
        return false;
    }
    impl.page = page;
    impl.token = skinhost::NewToken();

    auto server = std::make_unique<skinhost::CServer>(impl);
    const int port = server->Listen();
    // A port of 0 or less means failure; the unused server is dropped with this scope, and running
    // stays false.
    if (port <= 0) {
        error = "no loopback port could be opened for the skin";
        return false;
    }
    impl.port = port;
    {
        std::lock_guard lock(impl.mutex);
        impl.running = true;
        impl.stopping = false;
    }
    impl.server = std::move(server);
    impl.server->Run();
    // The watcher holds impl by reference; Stop joins it before Impl can be destroyed.
    impl.watcher = std::thread([&impl] { impl.WatchGone(); });
    return true;
}

void CSkinHost::Stop()
{
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.running)
            return;
        // With stopping set and every box answered, waiting ShowBox calls and woken streams see
        // the end, so the server can close them.
        impl.stopping = true;
        impl.ResolveBoxesLocked();
        impl.WakeStreamsLocked();
    }
    // Ends every connection and stream and waits for the server threads.
    impl.server.reset();
    if (impl.watcher.joinable())
        impl.watcher.join();
    impl.browser.End();
    // running is cleared last, so Start refuses until the server, watcher and browser have all
    // ended.
    std::lock_guard lock(impl.mutex);
    impl.running = false;
}

bool CSkinHost::OpenBrowser()
{
    return m_impl->running && m_impl->browser.Open(Address());
}

std::string CSkinHost::ForwardingPage() const
{
    return m_impl->browser.ForwardingPage();
}
