// The skin host against clients that misbehave: sockets that stay silent or
// trickle a request without the token must not keep the page and its
// commands waiting, requests over the size limits are refused without
// harm to others, and a silent socket is closed by the host while the
// page's event stream stays open.
#include "skinhost/SkinHost.h"
#include "tests/support/EventStreamReader.h"
#include "tests/support/HttpClient.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testsupport::EventStreamReader;
using testsupport::HttpFields;
using testsupport::HttpResult;

namespace {

// Sockets open to the host that send the start of a request without the
// token and then one more header byte every 100 ms (so that a server that
// waits per read never gives up on them). They stay open until the object
// goes.
class CSlowSockets {
public:
    CSlowSockets(int port, int count)
    {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<tcp::socket>(m_io);
            boost::system::error_code ec;
            socket->connect(endpoint, ec);
            if (ec)
                continue;
            ++m_connected;
            const std::string start =
                "GET /updater.skin.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
            asio::write(*socket, asio::buffer(start), ec);
            m_sockets.push_back(std::move(socket));
        }
        m_trickler = std::thread([this] {
            // Bounded: a test that hangs still ends this loop.
            for (int round = 0; round < 1200 && !m_stop; ++round) {
                for (const auto& socket : m_sockets) {
                    boost::system::error_code ignored;
                    asio::write(*socket, asio::buffer("a", 1), ignored);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~CSlowSockets()
    {
        m_stop = true;
        m_trickler.join();
    }
    int Connected() const { return m_connected; }

private:
    asio::io_context m_io;
    std::vector<std::unique_ptr<tcp::socket>> m_sockets;
    int m_connected = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_trickler;
};

class SkinHostSlowClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("skinhost-slow-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_dir);
        std::ofstream(m_dir / "updater.skin.html", std::ios::binary) << "<!doctype html><title>skin</title>";
        m_host.SetCommands({"Btn"});
        m_host.SetCommandSink([this](const std::string& command, const std::string& args) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command + "|" + args);
        });
        std::string error;
        ASSERT_TRUE(m_host.Start(m_dir.string(), "updater.skin.html", error)) << error;
        m_client = std::make_unique<testsupport::HttpClient>("127.0.0.1", m_host.Port());
    }
    void TearDown() override
    {
        m_host.Stop();
        fs::remove_all(m_dir);
    }

    std::string Path(const std::string& rest) const { return "/" + m_host.Token() + "/" + rest; }
    static int Status(const HttpResult& result) { return result ? result->status : -1; }
    std::vector<std::string> Commands()
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

    fs::path m_dir;
    CSkinHost m_host;
    std::unique_ptr<testsupport::HttpClient> m_client;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

TEST_F(SkinHostSlowClients, SlowSocketsWithoutTheTokenDoNotKeepThePageWaiting)
{
    CSlowSockets slow(m_host.Port(), 20);
    ASSERT_EQ(slow.Connected(), 20);

    // Everything below happens while the slow sockets are open and keep
    // trickling; the waits are generous, not measurements.
    EventStreamReader page(m_host.Port(), Path("events"));
    ASSERT_TRUE(page.WaitFor("\"t\":\"state\"", 30000));
    EXPECT_EQ(Status(m_client->Post(Path("command"), {{"c", "Btn"}, {"a", "1"}})), 200);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"Btn|1"}));
    m_host.SetVariable("status", "served");
    EXPECT_TRUE(page.WaitFor("{\"t\":\"var\",\"n\":\"status\",\"v\":\"served\"}", 30000));
    const HttpResult file = m_client->Get(Path("updater.skin.html"));
    ASSERT_EQ(Status(file), 200);
    EXPECT_EQ(file->body, "<!doctype html><title>skin</title>");
}

TEST_F(SkinHostSlowClients, OversizedRequestsAreRefusedAndOthersGoOn)
{
    EventStreamReader page(m_host.Port(), Path("events"));
    ASSERT_TRUE(page.WaitFor("\"t\":\"state\""));

    const std::string big(200u << 10, 'x');
    std::string chunked;
    for (std::size_t sent = 0; sent < big.size(); sent += 8192)
        chunked += "2000\r\n" + big.substr(0, 8192) + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string host = "127.0.0.1:" + std::to_string(m_host.Port());
    const struct {
        const char* what;
        std::string raw;
        int status;
    } cases[] = {
        {"header", m_client->RequestText("GET", Path("updater.skin.html"), {{"X-Big", big}}), 431},
        {"body", m_client->RequestText("POST", Path("command"), {}, "c=Btn&a=" + big,
                                       "application/x-www-form-urlencoded"),
         413},
        {"chunked body",
         "POST " + Path("command") + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" + "3\r\nc=B\r\n" +
             chunked,
         413},
    };
    for (const auto& c : cases) {
        const HttpResult result = m_client->Exchange(c.raw);
        EXPECT_EQ(Status(result), c.status) << c.what;
    }
    EXPECT_TRUE(Commands().empty());

    // The page's stream and a proper command are untouched.
    EXPECT_EQ(Status(m_client->Post(Path("command"), {{"c", "Btn"}, {"a", "after"}})), 200);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"Btn|after"}));
    m_host.SetVariable("status", "still here");
    EXPECT_TRUE(page.WaitFor("{\"t\":\"var\",\"n\":\"status\",\"v\":\"still here\"}"));
    EXPECT_FALSE(page.Ended());
}

TEST_F(SkinHostSlowClients, ASilentSocketIsClosedByTheHostWhileTheStreamStaysOpen)
{
    EventStreamReader page(m_host.Port(), Path("events"));
    ASSERT_TRUE(page.WaitFor("\"t\":\"state\""));

    asio::io_context io;
    tcp::socket silent(io);
    silent.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(m_host.Port())));
    asio::write(silent, asio::buffer(std::string("GET /")));
    // The host gives up on the request: the read ends with end of file,
    // not with an answer. (A minute is only a guard against a hang.)
    char byte = 0;
    boost::system::error_code ec = asio::error::would_block;
    std::size_t n = 0;
    asio::async_read(silent, asio::buffer(&byte, 1), [&](boost::system::error_code got, std::size_t read) {
        ec = got;
        n = read;
    });
    io.run_for(std::chrono::minutes(1));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ec, asio::error::eof);

    // The stream, open since before, is still served.
    EXPECT_FALSE(page.Ended());
    m_host.SetVariable("status", "later");
    EXPECT_TRUE(page.WaitFor("{\"t\":\"var\",\"n\":\"status\",\"v\":\"later\"}"));
    EXPECT_TRUE(m_host.IsPageConnected());
}

} // namespace
