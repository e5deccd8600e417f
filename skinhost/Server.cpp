/*
 * Owns the io_context, acceptor and threads. Listen binds an OS-chosen loopback port, Run queues
 * the first accept and starts kServerThreads threads on m_io, and each accepted socket gets its
 * own strand and a CConnection registered in m_sessions. Stop closes the acceptor on its strand,
 * closes every session, and joins the threads, which return once m_io has no work left.
 */
#include "skinhost/Server.h"

#include "skinhost/Connection.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace skinhost {

namespace {

// One thread waits on the sockets while the other runs a sink or reads a
// file.
constexpr int kServerThreads = 2;
// After a failed accept (out of descriptors, say), the next try waits this
// long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

} // namespace

CServer::CServer(CSkinHost::Impl& impl)
    : m_impl(impl), m_acceptor(boost::asio::make_strand(m_io)), m_retry(m_acceptor.get_executor())
{
}

CServer::~CServer()
{
    Stop();
}

int CServer::Listen()
{
    // Port 0 lets the system pick a free port, read back through local_endpoint.
    const tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    beast::error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        return 0;
    const tcp::endpoint local = m_acceptor.local_endpoint(ec);
    return ec ? 0 : local.port();
}

void CServer::Run()
{
    // Queued before the threads start: an io_context with no pending work would make run return at
    // once.
    Accept();
    for (int i = 0; i < kServerThreads; ++i)
        m_threads.emplace_back([this] { m_io.run(); });
}

void CServer::Stop()
{
    // Posted to the acceptor's strand, so the close never overlaps an accept handler on a server
    // thread.
    boost::asio::post(m_acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
    });
    m_sessions.CloseAll();
    // Each join returns only after m_io runs out of work, once every session has closed and its
    // handlers have finished.
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}

void CServer::Accept()
{
    // Each connection gets its own strand: its handlers run one at a time while different
    // connections run in parallel.
    m_acceptor.async_accept(boost::asio::make_strand(m_io), [this](beast::error_code ec, tcp::socket socket) {
        // After Stop closes the acceptor, the aborted accept ends the loop here.
        if (!m_acceptor.is_open())
            return;
        if (ec) {
            m_retry.expires_after(kAcceptRetry);
            m_retry.async_wait([this](beast::error_code waited) {
                // A cancel from Stop gives a non-zero waited and ends the retry loop.
                if (!waited && m_acceptor.is_open())
                    Accept();
            });
            return;
        }
        std::make_shared<CConnection>(std::move(socket), m_impl, m_sessions)->Start();
        // The next accept is queued only after this one completes, so at most one is pending.
        Accept();
    });
}

} // namespace skinhost
