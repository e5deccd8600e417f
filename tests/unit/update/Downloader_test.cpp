// CDownloader against a real nginx and against our fault-injecting server,
// with the exact requests each recorded.
#include "core/Installation.h"
#include "platform/Http.h"
#include "tests/support/FaultServer.h"
#include "tests/support/MemoryUse.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "update/DownloadValidators.h"
#include "update/Downloader.h"
#include "update/StreamHasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::unique_ptr<platform::CHttpConnection> Connect(platform::CInternetSession& session, int port, std::uint32_t timeoutMs = 5000,
                                                   std::uint32_t receiveTimeoutMs = 0)
{
    auto c = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(port), false);
    c->SetOption(platform::CHttpConnection::OptionConnectTimeout, timeoutMs);
    c->SetOption(platform::CHttpConnection::OptionSendTimeout, timeoutMs);
    c->SetOption(platform::CHttpConnection::OptionReceiveTimeout, receiveTimeoutMs ? receiveTimeoutMs : timeoutMs);
    return c;
}

// count header lines of 100 bytes each.
std::string HeaderLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Pad-" + std::to_string(100000 + i) + ": " + std::string(84, 'p') + "\r\n";
    return lines;
}

// Where two byte strings first differ ("equal" when they do not): a failure
// names the place instead of printing megabytes.
std::string FirstDifference(const std::string& got, const std::string& expected)
{
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (at.first == got.end() && at.second == expected.end())
        return "equal";
    return "differ at byte " + std::to_string(at.first - got.begin()) + " of " + std::to_string(got.size()) + " (expected "
           + std::to_string(expected.size()) + ")";
}

std::uint64_t FileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Open, then ReadChunk until it stops; the results in order. With a
// validator name, the server's validators are recorded under it and sent
// back on resume; with a hasher, every byte of the local file goes to it.
std::vector<int> Download(platform::CHttpConnection& c, const std::string& remote, const std::string& local, bool resume,
                          std::uint64_t* total = nullptr, const std::string& validatorName = {},
                          CStreamHasher* hasher = nullptr)
{
    std::vector<int> results;
    CDownloader d;
    d.SetValidatorName(validatorName);
    d.SetHasher(hasher);
    const int open = static_cast<int>(d.Open(c, remote, local, resume, 8192));
    results.push_back(open);
    if (total)
        *total = d.GetTotal();
    while (open == 1) {
        const int r = static_cast<int>(d.ReadChunk());
        results.push_back(r);
        if (r != 2)
            break;
    }
    d.Close();
    return results;
}

class NginxDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = PatternBytes(100000, 7);
        WriteFile(root / "1.zip", content);
        WriteFile(root / "small.txt", std::string(100, 'a'));
        WriteFile(root / "exact", PatternBytes(8192, 3));
        ASSERT_TRUE(nginx.Started());
        connection = Connect(session, nginx.Port());
    }
    TempDir root, install;
    std::string content;
    NginxServer nginx{root.Path()};
    platform::CInternetSession session;
    std::unique_ptr<platform::CHttpConnection> connection;
};

} // namespace

TEST_F(NginxDownload, FreshVolumeAsksFromZeroAndGetsAll)
{
    std::uint64_t total = 0;
    const auto r = Download(*connection, "/1.zip", install / "1.zip", true, &total);
    EXPECT_EQ(r.front(), 1);
    EXPECT_EQ(r.back(), 1);
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(ReadFile(install / "1.zip"), content);
    const auto log = nginx.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, "bytes=0-");
    EXPECT_EQ(log[0].status, 206);
}

TEST_F(NginxDownload, PartialFileIsContinued)
{
    WriteFile(install / "1.zip", content.substr(0, 30000));
    std::uint64_t total = 0;
    const auto r = Download(*connection, "/1.zip", install / "1.zip", true, &total);
    EXPECT_EQ(r.back(), 1);
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(ReadFile(install / "1.zip"), content);
    EXPECT_EQ(nginx.AccessLog(1).at(0).range, "bytes=30000-");
}

TEST_F(NginxDownload, CompleteFileIs416AndNothingIsRead)
{
    WriteFile(install / "1.zip", content);
    std::uint64_t total = 0;
    const auto r = Download(*connection, "/1.zip", install / "1.zip", true, &total);
    EXPECT_EQ(r, (std::vector<int>{1, 1}));
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(ReadFile(install / "1.zip"), content);
    EXPECT_EQ(nginx.AccessLog(1).at(0).status, 416);
}

TEST_F(NginxDownload, ChunkResultsForSmallAndExactBodies)
{
    EXPECT_EQ(Download(*connection, "/small.txt", install / "small.txt", false), (std::vector<int>{1, 1}));
    EXPECT_EQ(Download(*connection, "/exact", install / "exact", false), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(ReadFile(install / "exact"), PatternBytes(8192, 3));
}

TEST_F(NginxDownload, MissingFileFailsAndConnectionIsReused)
{
    EXPECT_EQ(Download(*connection, "/nothing.zip", install / "nothing.zip", true), (std::vector<int>{0}));
    Download(*connection, "/small.txt", install / "small.txt", false);
    Download(*connection, "/1.zip", install / "1.zip", true);
    const auto log = nginx.AccessLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, 404);
    EXPECT_EQ(log[1].connection, log[2].connection);
}

namespace {

class FaultDownload : public ::testing::Test {
protected:
    std::string content = PatternBytes(50000, 9);
    TempDir install;
    platform::CInternetSession session;
};

} // namespace

TEST_F(FaultDownload, RangeRequestBytesAndKeepAlive)
{
    FaultServer server([&](const FaultRequest& r) { return FaultReply::Serve(r, content); });
    auto c = Connect(session, server.Port());
    WriteFile(install / "2.z01", content.substr(0, 1000));
    EXPECT_EQ(Download(*c, "/patch/2.z01", install / "2.z01", true).back(), 1);
    EXPECT_EQ(Download(*c, "/patch/2.z01", install / "2.z01", true), (std::vector<int>{1, 1}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw.substr(0, requests[0].raw.find("\r\n")), "GET /patch/2.z01 HTTP/1.1");
    EXPECT_EQ(requests[0].Header("range"), "bytes=1000-");
    EXPECT_EQ(requests[1].Header("range"), "bytes=50000-");
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_EQ(ReadFile(install / "2.z01"), content);
}

TEST_F(FaultDownload, StatusFailuresAndMissingLength)
{
    struct Case {
        FaultReply reply;
        std::vector<int> results;
    };
    const Case cases[] = {
        {FaultReply::Make(404, "no"), {0}},
        {FaultReply::Make(500, "broken"), {0}},
        {FaultReply::Make(301, "", "Location: ftp://127.0.0.1/x\r\n"), {0}},
        {FaultReply::Make(200, "body without length", {}, false), {0}},
        {FaultReply::Make(200, "x", HeaderLines(3000)), {0}}, // 300 KB of headers
    };
    for (const auto& c : cases) {
        FaultServer server([&](const FaultRequest&) { return c.reply; });
        auto conn = Connect(session, server.Port());
        EXPECT_EQ(Download(*conn, "/3.zip", install / "3.zip", true), c.results) << c.reply.head;
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(FaultDownload, RedirectToFileSchemeIsRefused)
{
    FaultServer server([&](const FaultRequest&) { return FaultReply::Make(302, "", "Location: file:///etc/passwd\r\n"); });
    auto c = Connect(session, server.Port());
    EXPECT_EQ(Download(*c, "/3.zip", install / "3.zip", true), (std::vector<int>{0}));
    EXPECT_FALSE(testsupport::PathExists(install / "3.zip"));
}

TEST_F(FaultDownload, WholeFileAnswerToRangeStartsOver)
{
    FaultServer server([&](const FaultRequest&) { return FaultReply::Make(200, content); });
    auto c = Connect(session, server.Port());
    WriteFile(install / "4.zip", content.substr(0, 20000));
    std::uint64_t total = 0;
    EXPECT_EQ(Download(*c, "/4.zip", install / "4.zip", true, &total).back(), 1);
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(ReadFile(install / "4.zip"), content);
}

TEST_F(FaultDownload, PartialAnswerFromAnotherOffsetStartsOver)
{
    FaultServer server([&](const FaultRequest& r) {
        if (r.Header("range") == "bytes=0-")
            return FaultReply::Serve(r, content);
        return FaultReply::Make(206, content.substr(10), "Content-Range: bytes 10-49999/50000\r\n");
    });
    auto c = Connect(session, server.Port());
    WriteFile(install / "5.zip", content.substr(0, 20000));
    EXPECT_EQ(Download(*c, "/5.zip", install / "5.zip", true), (std::vector<int>{3}));
    EXPECT_EQ(ReadFile(install / "5.zip"), "");
    EXPECT_EQ(Download(*c, "/5.zip", install / "5.zip", true).back(), 1);
    EXPECT_EQ(ReadFile(install / "5.zip"), content);
}

TEST_F(FaultDownload, ShortBodyIsRetriedAndResumed)
{
    int calls = 0;
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        if (++calls == 1)
            reply.sendBodyBytes = 20000; // then the connection closes
        return reply;
    });
    auto c = Connect(session, server.Port());
    const auto first = Download(*c, "/6.zip", install / "6.zip", true);
    EXPECT_EQ(first.back(), 3);
    EXPECT_EQ(ReadFile(install / "6.zip").size(), 20000u);
    EXPECT_EQ(Download(*c, "/6.zip", install / "6.zip", true).back(), 1);
    EXPECT_EQ(ReadFile(install / "6.zip"), content);
    EXPECT_EQ(server.Requests().at(1).Header("range"), "bytes=20000-");
}

TEST_F(FaultDownload, VolumeNeverGrowsPastAnnouncedTotal)
{
    // Content-Length says 100, the server sends 5000 bytes on the socket.
    FaultServer server([&](const FaultRequest&) {
        FaultReply reply = FaultReply::Make(206, "", "Content-Range: bytes 0-99/100\r\nContent-Length: 100\r\n");
        reply.head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/100\r\nContent-Length: 100\r\n";
        reply.body = content.substr(0, 5000);
        reply.close = true;
        return reply;
    });
    auto c = Connect(session, server.Port());
    Download(*c, "/7.zip", install / "7.zip", true);
    EXPECT_EQ(ReadFile(install / "7.zip"), content.substr(0, 100));
}

TEST_F(FaultDownload, StallsAreTimeOutsApartFromErrors)
{
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        if (r.path == "/head")
            reply.stallBeforeMs = 3000;
        else {
            reply.sendBodyBytes = 9000;
            reply.stallAfterMs = 3000;
        }
        return reply;
    });
    auto c = Connect(session, server.Port(), 1000);
    EXPECT_EQ(Download(*c, "/head", install / "a", true), (std::vector<int>{3}));
    EXPECT_EQ(Download(*c, "/body", install / "b", true), (std::vector<int>{1, 2, 3}));
}

TEST_F(FaultDownload, AnnouncedSizesBeyondAVolumeAreRefused)
{
    // A volume is a zip file: no size above 4 GiB - 1 can be one. Local
    // files are sparse; "near" is that far below the limit.
    const std::uint64_t limit = 0xFFFFFFFFull;
    struct Case {
        const char* name;
        std::uint64_t local;     // bytes on disk before (0: no file)
        std::string head;        // the answer's status and headers
        std::size_t bodyBytes;   // bytes sent after the head
        std::vector<int> results;
    };
    auto partial = [](std::uint64_t from, std::uint64_t length, const std::string& total) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(length) + "\r\nContent-Range: bytes "
               + std::to_string(from) + "-" + std::to_string(from + length - 1) + "/" + total + "\r\n";
    };
    const Case cases[] = {
        {"a terabyte", 0, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n", 20000, {0}},
        {"range total", 0, partial(0, 100, "5000000000"), 100, {0}},
        {"local size + length", limit - 50, partial(limit - 50, 100, std::to_string(limit + 50)), 100, {0}},
        {"exactly the limit", limit - 100, partial(limit - 100, 100, std::to_string(limit)), 100, {1, 1}},
    };
    for (const auto& c : cases) {
        const std::string local = install / "8.zip";
        std::filesystem::remove(local);
        if (c.local) {
            WriteFile(local, "");
            std::filesystem::resize_file(local, c.local);
        }
        FaultServer server([&](const FaultRequest&) {
            FaultReply reply;
            reply.head = c.head;
            reply.body = content.substr(0, c.bodyBytes);
            reply.close = true;
            return reply;
        });
        auto conn = Connect(session, server.Port());
        EXPECT_EQ(Download(*conn, "/8.zip", local, true), c.results) << c.name;
        EXPECT_EQ(FileSize(local), c.results.size() == 1 ? c.local : c.local + c.bodyBytes) << c.name;
        EXPECT_EQ(testsupport::PathExists(local), c.local > 0 || c.results.size() > 1) << c.name;
    }
}

TEST_F(FaultDownload, NothingPastTheSmallestAnnouncedSizeIsWritten)
{
    // The range says the file has 60 bytes; the length and the socket say more.
    FaultServer server([&](const FaultRequest&) {
        FaultReply reply;
        reply.head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-59/60\r\nContent-Length: 100\r\n";
        reply.body = content.substr(0, 5000);
        reply.close = true;
        return reply;
    });
    auto c = Connect(session, server.Port());
    std::uint64_t total = 0;
    EXPECT_EQ(Download(*c, "/7.zip", install / "7.zip", true, &total), (std::vector<int>{1, 1}));
    EXPECT_EQ(total, 60u);
    EXPECT_EQ(ReadFile(install / "7.zip"), content.substr(0, 60));
}

TEST_F(FaultDownload, WaitForTheAnswerHasAReceiveTimeOutOfItsOwn)
{
    // Connect and send have 300 ms each; the server thinks for a second
    // before it answers, within the receive time-out.
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        reply.stallBeforeMs = 1000;
        return reply;
    });
    auto c = Connect(session, server.Port(), 300, 4000);
    EXPECT_EQ(Download(*c, "/9.zip", install / "9.zip", true).back(), 1);
    EXPECT_EQ(ReadFile(install / "9.zip"), content);
}

TEST_F(FaultDownload, BytesBeforeAReadTimeOutAreKeptAndResumedAfter)
{
    int calls = 0;
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        if (++calls == 1) {
            reply.sendBodyBytes = 9000; // a full buffer and 808 bytes more, then silence
            reply.stallAfterMs = 3000;
        }
        return reply;
    });
    auto c = Connect(session, server.Port(), 1000);
    EXPECT_EQ(Download(*c, "/10.zip", install / "10.zip", true), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ReadFile(install / "10.zip"), content.substr(0, 9000));
    EXPECT_EQ(Download(*c, "/10.zip", install / "10.zip", true).back(), 1);
    EXPECT_EQ(ReadFile(install / "10.zip"), content);
    EXPECT_EQ(server.Requests().at(1).Header("range"), "bytes=9000-");
}

TEST_F(FaultDownload, Answer416IsCompleteOnlyWhenItNamesTheLocalSize)
{
    struct Case {
        const char* extraHeaders;
        std::vector<int> results;
    };
    const Case cases[] = {
        {"", {3}},
        {"Content-Range: bytes */99999\r\n", {3}},
        {"Content-Range: bytes */20000x\r\n", {3}},
        {"Content-Range: bytes 0-19999/20000\r\n", {3}},
        {"Content-Range: bytes */20000\r\n", {1, 1}},
    };
    for (const auto& c : cases) {
        int calls = 0;
        FaultServer server([&](const FaultRequest& r) {
            return ++calls == 1 ? FaultReply::Make(416, "", c.extraHeaders) : FaultReply::Serve(r, content);
        });
        auto conn = Connect(session, server.Port());
        WriteFile(install / "11.zip", content.substr(0, 20000));
        EXPECT_EQ(Download(*conn, "/11.zip", install / "11.zip", true), c.results) << c.extraHeaders;
        if (c.results.size() > 1) {
            EXPECT_EQ(ReadFile(install / "11.zip"), content.substr(0, 20000)) << c.extraHeaders;
            continue;
        }
        // Started over: the next request fetches the whole file.
        EXPECT_EQ(ReadFile(install / "11.zip"), "") << c.extraHeaders;
        EXPECT_EQ(Download(*conn, "/11.zip", install / "11.zip", true).back(), 1) << c.extraHeaders;
        EXPECT_EQ(server.Requests().at(1).Header("range"), "bytes=0-") << c.extraHeaders;
        EXPECT_EQ(ReadFile(install / "11.zip"), content) << c.extraHeaders;
    }
}

TEST_F(FaultDownload, RedirectToAnotherServerIsFollowedAndLogged)
{
    SetInstallFolder(install.Path());
    FaultServer other([&](const FaultRequest& r) { return FaultReply::Serve(r, content); });
    FaultServer server([&](const FaultRequest&) { return FaultReply::Make(302, "moved", "Location: " + other.Url("mirror/12.zip") + "\r\n"); });
    auto c = Connect(session, server.Port());
    EXPECT_EQ(Download(*c, "/12.zip", install / "12.zip", true).back(), 1);
    EXPECT_EQ(ReadFile(install / "12.zip"), content);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].path, "/mirror/12.zip");
    const std::string log = ReadFile(install / "updater.log");
    EXPECT_NE(log.find(other.Url("mirror/12.zip")), std::string::npos) << log;
    SetInstallFolder("");
}

namespace {

// Bodies of many megabytes: they pass through every buffer of the path many
// times over, and no buffer may grow with them.
class LargeBody : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(root / "big.zip", content);
        ASSERT_TRUE(nginx.Started());
        connection = Connect(session, nginx.Port());
    }
    std::string content = PatternBytes(48u << 20, 21);
    TempDir root, install;
    NginxServer nginx{root.Path()};
    platform::CInternetSession session;
    std::unique_ptr<platform::CHttpConnection> connection;
};

} // namespace

TEST_F(LargeBody, ReadsOfAnySizeAndRoomGiveTheBodyInOrder)
{
    // Each Read waits for size bytes and may take up to capacity: one byte
    // at a time, exactly a chunk, far more room than wanted, odd sizes.
    struct Step {
        std::size_t size, capacity;
    };
    const Step steps[] = {{1, 1},          {8192, 8192},      {5000, 300000}, {70001, 70001},  {1, 200000},
                          {100, 100},      {8192, 1u << 20},  {300000, 300000}, {3, 131077},   {1u << 20, 1u << 20}};
    auto request = connection->OpenRequest("GET", "/big.zip");
    ASSERT_TRUE(request->SendRequest());
    std::string body;
    std::vector<char> buffer(1u << 20);
    for (std::size_t i = 0; body.size() <= content.size(); ++i) {
        const Step& step = steps[i % std::size(steps)];
        const std::size_t n = request->Read(buffer.data(), step.size, step.capacity);
        ASSERT_LE(n, step.capacity);
        body.append(buffer.data(), n);
        if (n < step.size)
            break; // the end
    }
    EXPECT_EQ(request->Read(buffer.data(), 8192, buffer.size()), 0u);
    EXPECT_EQ(FirstDifference(body, content), "equal");
}

TEST_F(LargeBody, VolumeIsContinuedToItsEndWithBoundedMemory)
{
    const std::size_t local = (1u << 20) + 4321;
    WriteFile(install / "big.zip", content.substr(0, local));
    CDownloader d;
    ASSERT_EQ(d.Open(*connection, "/big.zip", install / "big.zip", true, 8192), CDownloader::OpenResult::Opened);
    const std::uint64_t before = testsupport::ResidentBytes();
    std::uint64_t peak = before;
    CDownloader::ReadResult r;
    std::size_t chunks = 0;
    while ((r = d.ReadChunk()) == CDownloader::ReadResult::More) {
        if (++chunks % 64 == 0)
            peak = std::max(peak, testsupport::ResidentBytes());
    }
    d.Close();
    EXPECT_EQ(r, CDownloader::ReadResult::Finished);
    EXPECT_EQ(chunks, (content.size() - local) / 8192);
    EXPECT_EQ(nginx.AccessLog(1).at(0).range, "bytes=" + std::to_string(local) + "-");
    EXPECT_EQ(FirstDifference(ReadFile(install / "big.zip"), content), "equal");
    // A few buffers of fixed size, whatever the size of the body.
    if (before > 0) {
        EXPECT_LT(peak - before, 16u << 20) << "resident before " << before << ", at most " << peak;
    }
}

TEST_F(FaultDownload, LargeBodyCutShortKeepsEveryByteThatCame)
{
    // Cut off by the server, and stalled past the receive time-out, each
    // well after the first megabyte, the bytes coming at once or in pieces
    // of odd sizes; the next open resumes where the file ends.
    const std::string large = PatternBytes(3u << 20, 23);
    struct Case {
        const char* name;
        std::size_t sent;
        int stallMs;
        std::size_t pieces; // bytes per piece, 0: at once
    };
    const Case cases[] = {
        {"closed", (2u << 20) + 777, 0, 0},
        {"stalled", (1u << 20) + 5000, 3000, 0},
        {"in pieces, closed", (2u << 20) + 777, 0, 65537},
        {"in pieces, stalled", (2u << 20) + 5000, 3000, 40961},
    };
    for (const auto& c : cases) {
        int calls = 0;
        FaultServer server([&](const FaultRequest& r) {
            FaultReply reply = FaultReply::Serve(r, large);
            if (++calls == 1) {
                reply.sendBodyBytes = c.sent;
                reply.stallAfterMs = c.stallMs;
                if (c.pieces) {
                    reply.dripBytes = c.pieces;
                    reply.dripEveryMs = 1;
                }
            }
            return reply;
        });
        auto conn = Connect(session, server.Port(), 1000);
        const std::string local = install / "13.zip";
        std::filesystem::remove(local);
        EXPECT_EQ(Download(*conn, "/13.zip", local, true).back(), 3) << c.name;
        EXPECT_EQ(FirstDifference(ReadFile(local), large.substr(0, c.sent)), "equal") << c.name;
        EXPECT_EQ(Download(*conn, "/13.zip", local, true).back(), 1) << c.name;
        EXPECT_EQ(FirstDifference(ReadFile(local), large), "equal") << c.name;
        EXPECT_EQ(server.Requests().at(1).Header("range"), "bytes=" + std::to_string(c.sent) + "-") << c.name;
    }
}

TEST_F(FaultDownload, HasherSeesEveryByteOfTheLocalFileWhateverTheAnswer)
{
    // The part kept from before is read once as the file opens, the rest as
    // it is written; a file that starts over starts the hash over.
    const std::string large = PatternBytes((3u << 20) + 12345, 31);
    struct Case {
        const char* name;
        std::string onDisk;
        bool wholeAnswer; // the server ignores the range
    };
    const Case cases[] = {
        {"fresh", "", false},
        {"continued", large.substr(0, 20000), false},
        {"continued past the first block", large.substr(0, (1u << 20) + 4321), false},
        {"complete (416)", large, false},
        {"started over", std::string(30000, 'x'), true},
    };
    for (const Case& c : cases) {
        FaultServer server([&](const FaultRequest& r) {
            return c.wholeAnswer ? FaultReply::Make(200, large) : FaultReply::Serve(r, large);
        });
        auto conn = Connect(session, server.Port());
        const std::string local = install / "21.zip";
        std::filesystem::remove(local);
        if (!c.onDisk.empty())
            WriteFile(local, c.onDisk);
        CStreamHasher hasher;
        EXPECT_EQ(Download(*conn, "/21.zip", local, true, nullptr, {}, &hasher).back(), 1) << c.name;
        EXPECT_EQ(FirstDifference(ReadFile(local), large), "equal") << c.name;
        EXPECT_EQ(hasher.Size(), large.size()) << c.name;
        EXPECT_EQ(hasher.Digest(), platform::Sha256Of(large.data(), large.size())) << c.name;
    }
}

TEST_F(FaultDownload, AResumeSendsBackTheValidatorOfTheAnswerItContinues)
{
    SetInstallFolder(install.Path());
    const std::string date = "Sat, 12 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        std::string validators; // headers of the first answer
        std::string ifRange;    // what the resume sends
    };
    const Case cases[] = {
        {"strong ETag", "ETag: \"v1-abc\"\r\nLast-Modified: " + date + "\r\n", "\"v1-abc\""},
        {"weak ETag and a date", "ETag: W/\"v1\"\r\nLast-Modified: " + date + "\r\n", date},
        {"a date alone", "Last-Modified: " + date + "\r\n", date},
        {"none", "", ""},
    };
    int n = 30;
    for (const Case& c : cases) {
        int calls = 0;
        FaultServer server([&](const FaultRequest& r) {
            FaultReply reply = FaultReply::Serve(r, content);
            reply.head += c.validators;
            if (++calls == 1)
                reply.sendBodyBytes = 20000; // then the connection closes
            return reply;
        });
        auto conn = Connect(session, server.Port());
        const std::string name = std::to_string(++n) + ".zip";
        EXPECT_EQ(Download(*conn, "/" + name, install / name, true, nullptr, name).back(), 3) << c.name;
        EXPECT_EQ(RecordedValidator(name), c.ifRange) << c.name;
        EXPECT_EQ(Download(*conn, "/" + name, install / name, true, nullptr, name).back(), 1) << c.name;
        EXPECT_EQ(ReadFile(install / name), content) << c.name;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        EXPECT_EQ(requests[0].Header("if-range"), "") << c.name << ": nothing on disk, nothing to name";
        EXPECT_EQ(requests[1].Header("if-range"), c.ifRange) << c.name;
        EXPECT_EQ(requests[1].Header("range"), "bytes=20000-") << c.name;
    }
    // Lines of volumes no longer in the folder go with the next record.
    std::filesystem::remove(install / "31.zip");
    EXPECT_TRUE(RecordValidator("40.zip", "\"x\""));
    EXPECT_EQ(RecordedValidator("31.zip"), "");
    EXPECT_EQ(RecordedValidator("32.zip"), date);
    EXPECT_EQ(ValidatorOf("\"a\r\nX-Evil: 1\"", ""), "");
    SetInstallFolder("");
}

TEST(HttpErrors, RefusedConnectionIsNotATimeOut)
{
    platform::CInternetSession session;
    const int port = testsupport::FaultServer([](const FaultRequest&) { return FaultReply{}; }).Port(); // now closed
    auto c = Connect(session, port);
    auto request = c->OpenRequest("GET", "/x");
    try {
        request->SendRequest();
        FAIL() << "no error";
    } catch (const platform::CInternetException& e) {
        EXPECT_FALSE(e.IsTimeout());
        EXPECT_EQ(e.m_error, 12029u);
    }
}

TEST(ParseUrl, SplitsServerPortAndObject)
{
    platform::UrlParts p;
    ASSERT_TRUE(platform::ParseUrl("http://patch.example:8080/game/patch/", p));
    EXPECT_EQ(p.server, "patch.example");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(p.object, "/game/patch/");
    EXPECT_FALSE(p.secure);
    ASSERT_TRUE(platform::ParseUrl("https://patch.example", p));
    EXPECT_EQ(p.port, 443);
    EXPECT_EQ(p.object, "/");
    EXPECT_TRUE(p.secure);
    EXPECT_FALSE(platform::ParseUrl("ftp://patch.example/", p));
    EXPECT_FALSE(platform::ParseUrl("not an address", p));
}

TEST(Https, CertificateThatDoesNotVerifyIsRefused)
{
    TempDir root, install;
    WriteFile(root / "1.zip", "secret");
    NginxServer nginx(root.Path(), true);
    ASSERT_TRUE(nginx.Started());
    platform::CInternetSession session;
    auto c = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(nginx.Port()), true);
    auto request = c->OpenRequest("GET", "/1.zip");
    try {
        request->SendRequest();
        FAIL() << "an unverified certificate was accepted";
    } catch (const platform::CInternetException& e) {
        EXPECT_EQ(e.m_error, 12175u) << e.m_text;
    }
    request->Close();
    EXPECT_EQ(Download(*c, "/1.zip", install / "1.zip", true), (std::vector<int>{0}));
    EXPECT_FALSE(testsupport::PathExists(install / "1.zip"));
}
