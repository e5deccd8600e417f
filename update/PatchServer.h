// The run's one connection to the patch server: the Internet session, the
// HTTP connection to the server of the Revisions address (reused for every
// request) and the folder of that address that every file is fetched from.
//
// Threads: the update worker.
#pragma once

#include "platform/Http.h"

#include <memory>
#include <string>

class CPatchServer {
public:
    CPatchServer() = default;
    ~CPatchServer();
    CPatchServer(const CPatchServer&) = delete;
    CPatchServer& operator=(const CPatchServer&) = delete;

    // Opens the connection to the server of address with 5000 ms connect,
    // send and receive time-outs. Nothing is sent yet (the connection is
    // lazy). False, with the platform's last error set, for an address that
    // is not http(s) or names no server.
    bool Connect(const std::string& address);
    // Closes the connection and the session; the next Connect opens a new
    // session. Harmless when closed.
    void Close();

    // The server file name relative to the Revisions address.
    std::string ObjectPath(const std::string& name) const { return m_objectPath + name; }

    std::unique_ptr<platform::CHttpConnection> m_connection;
    std::string m_objectPath;

private:
    std::unique_ptr<platform::CInternetSession> m_session;
};
