#include "update/PatchServer.h"

#include "platform/LastError.h"

namespace {

constexpr std::uint32_t kTimeoutMs = 5000;

} // namespace

CPatchServer::~CPatchServer()
{
    Close();
}

bool CPatchServer::Connect(const std::string& address)
{
    platform::UrlParts url;
    if (!platform::ParseUrl(address, url)) {
        platform::SetLastError(platform::ERROR_INTERNET_INVALID_URL);
        return false;
    }
    Close();
    m_session = std::make_unique<platform::CInternetSession>();
    m_connection = m_session->GetHttpConnection(url.server, url.port, url.secure);
    if (!m_connection)
        return false;
    m_objectPath = url.object;
    m_connection->SetOption(platform::CHttpConnection::OptionConnectTimeout, kTimeoutMs);
    m_connection->SetOption(platform::CHttpConnection::OptionSendTimeout, kTimeoutMs);
    m_connection->SetOption(platform::CHttpConnection::OptionReceiveTimeout, kTimeoutMs);
    return true;
}

void CPatchServer::Close()
{
    if (m_connection) {
        m_connection->Close();
        m_connection.reset();
    }
    if (m_session) {
        m_session->Close();
        m_session.reset();
    }
}
