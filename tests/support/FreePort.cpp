/*
 * Both helpers use a short-lived io_context and socket on 127.0.0.1. FreeLoopbackPort binds port
 * 0, reads back the port the system chose and releases it when the acceptor goes out of scope; any
 * failure gives 0.
 */
#include "tests/support/FreePort.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace testsupport {

int FreeLoopbackPort()
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
    if (ec)
        return 0;
    const auto endpoint = acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool LoopbackPortAnswers(int port)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    // The result is true only when something accepted the connection; a refusal or any other error
    // gives false.
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    return !ec;
}

} // namespace testsupport
