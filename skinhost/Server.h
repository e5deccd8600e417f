// The host's listening socket and server threads.
//
// Listen opens a free port on 127.0.0.1; Run starts the two server threads,
// which serve every connection asynchronously; Stop (and the destructor)
// closes the port and every connection and stream, and waits for the
// threads.
#pragma once

#include "skinhost/SkinHost_Impl.h"
#include "skinhost/Sessions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <thread>
#include <vector>

namespace skinhost {

class CServer {
public:
    explicit CServer(CSkinHost::Impl& impl);
    ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    // The port; 0 when none could be opened.
    int Listen();
    void Run();
    void Stop();

private:
    void Accept();

    CSkinHost::Impl& m_impl;
    // Declared before the I/O objects: sessions still queued when those go
    // away leave it last.
    CSessions m_sessions;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::vector<std::thread> m_threads;
};

} // namespace skinhost
