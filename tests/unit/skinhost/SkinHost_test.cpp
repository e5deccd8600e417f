// The skin host against a real HTTP client on loopback: the token and Host
// checks, the file jail, command filtering, the event stream's state on
// (re)connection, geometry reports, boxes answered in the page, and the
// page-gone signal.
#include "skinhost/SkinHost.h"
#include "platform/MessageBox.h"
#include "skinhost/Json.h"
#include "skinhost/SkinFiles.h"
#include "tests/support/EventStreamReader.h"
#include "tests/support/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using testsupport::HttpFields;
using testsupport::HttpResult;

namespace {

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using CEventReader = testsupport::EventStreamReader;

class SkinHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("skinhost-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        WriteFile(m_dir / "skin" / "updater.skin.html", "<!doctype html><title>skin</title>");
        WriteFile(m_dir / "skin" / "css" / "skin.css", "body{}");
        WriteFile(m_dir / "skin" / ".hidden", "hidden");
        WriteFile(m_dir / "secret.txt", "SECRET");
        // Links out of the skin (where the system lets a test make them).
        std::error_code ec;
        fs::create_symlink(m_dir / "secret.txt", m_dir / "skin" / "link.txt", ec);
        fs::create_directory_symlink(m_dir, m_dir / "skin" / "up", ec);

        m_host.SetCommands({"Btn", "close", "startdirect"});
        m_host.SetCommandSink([this](const std::string& command, const std::string& args) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command + "|" + args);
        });
        std::string error;
        ASSERT_TRUE(m_host.Start((m_dir / "skin").string(), "updater.skin.html", error)) << error;
        m_client = std::make_unique<testsupport::HttpClient>("127.0.0.1", m_host.Port());
    }
    void TearDown() override
    {
        m_host.Stop();
        fs::remove_all(m_dir);
    }

    std::string Path(const std::string& rest) const { return "/" + m_host.Token() + "/" + rest; }
    int Status(const HttpResult& result) const { return result ? result->status : -1; }
    std::vector<std::string> Commands()
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    HttpResult PostForm(const std::string& path, const HttpFields& params, const HttpFields& headers = {})
    {
        return m_client->Post(path, headers, params);
    }

    fs::path m_dir;
    CSkinHost m_host;
    std::unique_ptr<testsupport::HttpClient> m_client;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

TEST_F(SkinHostTest, ServesSkinFilesOnlyWithTokenAndOwnHost)
{
    EXPECT_EQ(m_host.Address(),
              "http://127.0.0.1:" + std::to_string(m_host.Port()) + "/" + m_host.Token() + "/updater.skin.html");
    EXPECT_EQ(m_host.Token().size(), 32u);

    auto page = m_client->Get(Path("updater.skin.html").c_str());
    ASSERT_EQ(Status(page), 200);
    EXPECT_EQ(page->body, "<!doctype html><title>skin</title>");
    EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Status(m_client->Get(Path("css/skin.css").c_str())), 200);

    std::string wrongToken = m_host.Token();
    wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
    const struct {
        std::string path;
        HttpFields headers;
    } refused[] = {
        {"/updater.skin.html", {}},
        {"/" + wrongToken + "/updater.skin.html", {}},
        {"/" + m_host.Token(), {}},
        {"/" + m_host.Token() + "x/updater.skin.html", {}},
        {"/updater.skin.html?token=" + m_host.Token(), {}},
        {Path("updater.skin.html"), {{"Host", "localhost:" + std::to_string(m_host.Port())}}},
        {Path("updater.skin.html"), {{"Host", "evil.example"}}},
        {Path("updater.skin.html"), {{"Host", "127.0.0.1:1"}}},
    };
    for (const auto& c : refused) {
        const auto result = m_client->Get(c.path.c_str(), c.headers);
        EXPECT_EQ(Status(result), 403) << c.path;
        if (result) {
            EXPECT_EQ(result->body.find("skin"), std::string::npos) << c.path;
        }
    }
}

TEST_F(SkinHostTest, NothingOutsideTheSkinFolderIsServed)
{
    for (const char* rest : {"../secret.txt", "%2e%2e/secret.txt", "css/../../secret.txt", "css/%2E%2E/%2E%2E/secret.txt",
                             "link.txt", "up/secret.txt", ".hidden", "css//skin.css", "css\\skin.css", "css",
                             "nothing.html", "%00", "css/skin.css%00.html"}) {
        const auto result = m_client->Get(Path(rest).c_str());
        EXPECT_NE(Status(result), 200) << rest;
        if (result) {
            EXPECT_EQ(result->body.find("SECRET"), std::string::npos) << rest;
        }
    }
    // The bare token folder is the page itself.
    EXPECT_EQ(Status(m_client->Get(Path("").c_str())), 200);
}

TEST_F(SkinHostTest, OnlyKnownCommandsFromThePageAreDelivered)
{
    const std::string origin = "http://127.0.0.1:" + std::to_string(m_host.Port());
    EXPECT_EQ(Status(PostForm(Path("command"), {{"c", "Btn"}, {"a", ""}}, {{"Origin", origin}})), 200);
    EXPECT_EQ(Status(PostForm(Path("command"), {{"c", "startdirect"}, {"a", "x y"}})), 200);

    const struct {
        std::string path;
        HttpFields params;
        HttpFields headers;
        int status;
    } refused[] = {
        {Path("command"), {{"c", "format-disk"}}, {}, 400},
        {Path("command"), {{"c", "btn"}}, {}, 400},
        {Path("command"), {{"c", "close "}}, {}, 400},
        {Path("command"), {}, {}, 400},
        {"/command", {{"c", "close"}}, {}, 403},
        {"/0123/command", {{"c", "close"}}, {}, 403},
        {Path("command"), {{"c", "close"}}, {{"Origin", "null"}}, 403},
        {Path("command"), {{"c", "close"}}, {{"Origin", "http://evil.example"}}, 403},
        {Path("command"), {{"c", "close"}}, {{"Host", "evil.example"}}, 403},
        {Path("key"), {{"k", "F4"}}, {}, 400},
        {Path("answer"), {{"id", "1"}, {"answer", "yes"}}, {}, 400},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Status(PostForm(c.path, c.params, c.headers)), c.status) << c.path;
    EXPECT_EQ(Status(m_client->Put(Path("command").c_str(), "c=close", "application/x-www-form-urlencoded")), 405);

    EXPECT_EQ(Commands(), (std::vector<std::string>{"Btn|", "startdirect|x y"}));
}

TEST_F(SkinHostTest, StreamStartsWithTheCurrentStateAndCarriesChanges)
{
    m_host.SetVariable("p1", "50%");
    m_host.SetVariable("status", "Quote \" <b> \xED\x95\x9C\xEA\xB8\x80 \xFF");
    m_host.GotoFrame("pm1", 50);
    m_host.SetNotice("https://notice.example/news", {10, 20, 300, 200}, true);
    {
        CEventReader reader(m_host.Port(), Path("events"));
        ASSERT_TRUE(reader.WaitFor("\"t\":\"state\""));
        const std::string text = reader.Text();
        EXPECT_NE(text.find("\"p1\":\"50%\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"status\":\"Quote \\\" \\u003cb\\u003e \xED\x95\x9C\xEA\xB8\x80 \\ufffd\""),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\"pm1\":50"), std::string::npos) << text;
        EXPECT_NE(text.find("\"url\":\"https://notice.example/news\",\"x\":10,\"y\":20,\"w\":300,\"h\":200"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(m_host.IsPageConnected());

        m_host.SetVariable("p2", "1200.000KB/2400.000KB");
        m_host.GotoFrame("pm2", 7);
        EXPECT_TRUE(reader.WaitFor("{\"t\":\"var\",\"n\":\"p2\",\"v\":\"1200.000KB/2400.000KB\"}"));
        EXPECT_TRUE(reader.WaitFor("{\"t\":\"frame\",\"n\":\"pm2\",\"f\":7}"));
    }
    // A page that comes back (reload) gets the latest state at once.
    m_host.SetVariable("p1", "75%");
    CEventReader again(m_host.Port(), Path("events"));
    ASSERT_TRUE(again.WaitFor("\"t\":\"state\""));
    const std::string text = again.Text();
    EXPECT_NE(text.find("\"p1\":\"75%\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"p2\":\"1200.000KB/2400.000KB\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"pm2\":7"), std::string::npos) << text;
}

TEST_F(SkinHostTest, OnlyWebAddressesReachTheNoticeFrame)
{
    m_host.SetNotice("javascript:alert(1)", {0, 0, 10, 10}, true);
    CEventReader reader(m_host.Port(), Path("events"));
    ASSERT_TRUE(reader.WaitFor("\"notice\":{\"url\":\"\""));
    EXPECT_EQ(reader.Text().find("javascript"), std::string::npos);
}

TEST_F(SkinHostTest, GeometryComesFromThePageAndMissingClipsStayMissing)
{
    EXPECT_FALSE(m_host.WaitForGeometry(10));
    EXPECT_FALSE(m_host.ClipGeometry("bgtop"));
    ASSERT_EQ(Status(PostForm(Path("geometry"),
                              {{"clips", "bgtop 0 0 900 600\n/ 0 0 900 640\nnotice 10 20 300 200\n"
                                         "pm1 1 2 x 4\nhuge 0 0 99999999999 1\nneg 0 0 -5 1\nshort 1 2 3\n"}})),
              200);
    EXPECT_TRUE(m_host.WaitForGeometry(10));
    const auto notice = m_host.ClipGeometry("notice");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->x, 10);
    EXPECT_EQ(notice->y, 20);
    EXPECT_EQ(notice->width, 300);
    EXPECT_EQ(notice->height, 200);
    EXPECT_EQ(m_host.ClipGeometry("/")->height, 640);
    for (const char* bad : {"pm1", "huge", "neg", "short", "pm2"})
        EXPECT_FALSE(m_host.ClipGeometry(bad)) << bad;
}

TEST_F(SkinHostTest, BoxesAreAnsweredInThePage)
{
    EXPECT_EQ(m_host.ShowBox("no page", "", platform::MB_OK), std::nullopt);

    CEventReader reader(m_host.Port(), Path("events"));
    ASSERT_TRUE(reader.WaitFor("\"t\":\"state\""));
    auto answer = std::async(std::launch::async, [this] {
        return m_host.ShowBox("Cancel the update?", "Varnholt", platform::MB_YESNO | platform::MB_ICONQUESTION);
    });
    ASSERT_TRUE(reader.WaitFor("\"t\":\"box\",\"id\":1,\"text\":\"Cancel the update?\""));
    EXPECT_NE(reader.Text().find("\"kind\":\"yesno\",\"icon\":\"question\""), std::string::npos);
    // The wrong kind of answer, or an unknown box, is refused.
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "1"}, {"answer", "ok"}})), 400);
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "2"}, {"answer", "yes"}})), 400);
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "1x"}, {"answer", "yes"}})), 400);
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "1"}, {"answer", "yes"}})), 200);
    EXPECT_EQ(answer.get(), platform::IDYES);
    EXPECT_TRUE(reader.WaitFor("{\"t\":\"unbox\",\"id\":1}"));
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "1"}, {"answer", "no"}})), 400);
}

TEST_F(SkinHostTest, AnOpenBoxIsShownAgainAfterReload)
{
    auto reader = std::make_unique<CEventReader>(m_host.Port(), Path("events"));
    ASSERT_TRUE(reader->WaitFor("\"t\":\"state\""));
    auto answer = std::async(std::launch::async,
                             [this] { return m_host.ShowBox("Merging", "", platform::MB_OK | platform::MB_ICONWARNING); });
    ASSERT_TRUE(reader->WaitFor("\"text\":\"Merging\""));
    reader.reset();
    CEventReader again(m_host.Port(), Path("events"));
    ASSERT_TRUE(again.WaitFor("\"boxes\":[{\"t\":\"box\",\"id\":1,\"text\":\"Merging\""));
    EXPECT_EQ(Status(PostForm(Path("answer"), {{"id", "1"}, {"answer", "ok"}})), 200);
    EXPECT_EQ(answer.get(), platform::IDOK);
}

TEST(SkinHostGone, PageGoneForTheGraceTimeIsReportedWhileGoneAndOpenBoxesGetTheirDefault)
{
    const fs::path dir = fs::temp_directory_path() / ("skinhost-gone-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    WriteFile(dir / "p.html", "page");
    CSkinHost host;
    std::atomic<int> gone{0};
    host.SetGoneSink([&] { ++gone; }, 300);
    std::string error;
    ASSERT_TRUE(host.Start(dir.string(), "p.html", error)) << error;
    const std::string events = "/" + host.Token() + "/events";

    std::future<std::optional<int>> answer;
    {
        CEventReader reader(host.Port(), events);
        ASSERT_TRUE(reader.WaitFor("\"t\":\"state\""));
        answer = std::async(std::launch::async,
                            [&] { return host.ShowBox("Cancel?", "", platform::MB_YESNO | platform::MB_ICONQUESTION); });
        ASSERT_TRUE(reader.WaitFor("Cancel?"));
    }
    EXPECT_EQ(answer.get(), platform::IDNO);
    const auto waitGone = [&](int atLeast) {
        for (int i = 0; i < 200 && gone.load() < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return gone.load();
    };
    // Told once, then again after each grace time while the page stays gone.
    EXPECT_GE(waitGone(1), 1);
    EXPECT_GE(waitGone(2), 2);
    EXPECT_FALSE(host.IsPageConnected());

    // Not while a page is there; again once it has gone.
    {
        CEventReader reader(host.Port(), events);
        ASSERT_TRUE(reader.WaitFor("\"t\":\"state\""));
        const int before = gone.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(gone.load(), before);
    }
    const int afterReconnect = gone.load();
    EXPECT_GT(waitGone(afterReconnect + 1), afterReconnect);
    host.Stop();
    fs::remove_all(dir);
}

TEST(SkinHostStart, RefusesAMissingFolderOrPage)
{
    CSkinHost host;
    std::string error;
    EXPECT_FALSE(host.Start("/nonexistent/skin", "updater.skin.html", error));
    EXPECT_NE(error.find("/nonexistent/skin"), std::string::npos);
    EXPECT_FALSE(host.Start(fs::temp_directory_path().string(), "no-such-page.html", error));
    EXPECT_FALSE(host.Start(fs::temp_directory_path().string(), "../etc/passwd", error));
}

TEST(SkinHostStart, StopRightAfterStartEnds)
{
    const fs::path dir = fs::temp_directory_path() /
                         ("skinhost-quick-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    WriteFile(dir / "p.html", "page");
    for (int i = 0; i < 20; ++i) {
        CSkinHost host;
        std::string error;
        ASSERT_TRUE(host.Start(dir.string(), "p.html", error)) << error;
        host.Stop();
    }
    fs::remove_all(dir);
}

TEST(SkinHostJson, EveryTextBecomesValidJson)
{
    using skinhost::JsonString;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"plain 50%", "\"plain 50%\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"</script>", "\"\\u003c/script\\u003e\""},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},         // overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // surrogate
        {"\xE2\x80\xA8", "\"\\u2028\""},
        {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},
        {"cut\xE2\x82", "\"cut\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

} // namespace

#ifndef _WIN32
// The POSIX browser launch (chromium or the desktop's opener found on PATH,
// a private forwarding page); Windows opens the page through the shell.
// The browser is found on PATH; these stand-ins record how they were started.
class SkinHostBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("skinhost-browser-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        WriteFile(m_dir / "skin" / "p.html", "page");
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "tmp");
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        m_savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("PATH", (m_dir / "bin").c_str(), 1);
        ::setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
        // Each test runs in a process of its own: the desktop is faked here.
        ::setenv("DISPLAY", ":99", 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", m_savedPath.c_str(), 1);
        if (m_savedTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_savedTmp.c_str(), 1);
        fs::remove_all(m_dir);
    }
    // A program that writes its arguments, one a line, and then waits.
    void FakeProgram(const std::string& name, bool waits)
    {
        const fs::path path = m_dir / "bin" / name;
        WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + (m_dir / (name + ".args")).string() +
                            ".tmp\"\n/bin/mv \"" + (m_dir / (name + ".args")).string() + ".tmp\" \"" +
                            (m_dir / (name + ".args")).string() + "\"\n" + (waits ? "exec /bin/sleep 30\n" : ""));
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string Args(const std::string& name)
    {
        const fs::path path = m_dir / (name + ".args");
        for (int i = 0; i < 200 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    std::string m_savedPath;
    std::string m_savedTmp;
};

// The forwarding page: only the player may read it, and it leads to the
// address with the secret.
void ExpectPrivateForwardingPage(const std::string& page, const CSkinHost& host)
{
    ASSERT_FALSE(page.empty());
    struct stat st {};
    ASSERT_EQ(::lstat(page.c_str(), &st), 0) << page;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << page;
    ASSERT_EQ(::lstat(fs::path(page).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << page;
    std::ifstream in(page);
    const std::string html(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(html.find("location.replace(\"" + host.Address() + "\")"), std::string::npos) << html;
    EXPECT_NE(html.find("url=" + host.Address() + "\""), std::string::npos) << html;
}

TEST_F(SkinHostBrowser, AnAppWindowWithAFreshProfileThatEndsWithTheHost)
{
    FakeProgram("chromium", true);
    // A profile left by a process that no longer exists is cleared away.
    const fs::path stale = m_dir / "tmp" / "vhupdater-skin-999999999-abcdef";
    fs::create_directories(stale / "Default");
    CSkinHost host;
    std::string error;
    ASSERT_TRUE(host.Start((m_dir / "skin").string(), "p.html", error)) << error;
    ASSERT_TRUE(host.OpenBrowser());
    const std::string args = Args("chromium");
    // Every user may read a command line: the secret is never on it.
    EXPECT_EQ(args.find(host.Token()), std::string::npos) << args;
    const std::string page = host.ForwardingPage();
    ExpectPrivateForwardingPage(page, host);
    EXPECT_NE(args.find("--app=file://" + page + "\n"), std::string::npos) << args;
    const std::size_t at = args.find("--user-data-dir=");
    ASSERT_NE(at, std::string::npos) << args;
    const std::string profile = args.substr(at + 16, args.find('\n', at) - at - 16);
    EXPECT_EQ(profile.rfind((m_dir / "tmp" / "vhupdater-skin-").string(), 0), 0u) << profile;
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_FALSE(fs::exists(stale));

    // Once the page has connected, the forwarding page is gone.
    {
        testsupport::EventStreamReader page_(host.Port(), "/" + host.Token() + "/events");
        ASSERT_TRUE(page_.WaitFor("\"t\":\"state\""));
        for (int i = 0; i < 200 && fs::exists(page); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_FALSE(fs::exists(page));
        EXPECT_TRUE(host.ForwardingPage().empty());
    }
    host.Stop();
    EXPECT_FALSE(fs::exists(profile));
}

TEST_F(SkinHostBrowser, WithoutChromiumTheDesktopOpenerGetsTheForwardingPage)
{
    FakeProgram("xdg-open", false);
    CSkinHost host;
    std::string error;
    ASSERT_TRUE(host.Start((m_dir / "skin").string(), "p.html", error)) << error;
    ASSERT_TRUE(host.OpenBrowser());
    const std::string page = host.ForwardingPage();
    ExpectPrivateForwardingPage(page, host);
    EXPECT_EQ(Args("xdg-open"), "file://" + page + "\n");
    // Never opened by anyone: the page goes with the host.
    host.Stop();
    EXPECT_FALSE(fs::exists(page));
}

TEST_F(SkinHostBrowser, NoBrowserAtAllIsReported)
{
    CSkinHost host;
    std::string error;
    ASSERT_TRUE(host.Start((m_dir / "skin").string(), "p.html", error)) << error;
    EXPECT_FALSE(host.OpenBrowser());
}

TEST_F(SkinHostBrowser, WithoutADesktopNothingIsStarted)
{
    FakeProgram("chromium", true);
    FakeProgram("xdg-open", false);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    CSkinHost host;
    std::string error;
    ASSERT_TRUE(host.Start((m_dir / "skin").string(), "p.html", error)) << error;
    EXPECT_FALSE(host.OpenBrowser());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(m_dir / "chromium.args"));
    EXPECT_FALSE(fs::exists(m_dir / "xdg-open.args"));
}
#endif

TEST(SkinFiles, OnlyTheSkinsOwnKindsOfFileOutsideTheGamesFolder)
{
    const std::string root = "/games/varnholt/";
    const struct {
        const char* rel;
        bool served;
    } cases[] = {
        {"skin.css", true},
        {"skin.js", true},
        {"images/emblem.svg", true},
        {"images/Back.PNG", true},
        {"fonts/a/b.woff2", true},
        {"other.html", true},
        {"updater.config.xml", false},
        {"updater.option.xml", false},
        {"updater.revision.txt", false},
        {"updater.log", false},
        {"vhupdater", false},
        {"data/game.ipf", false},
        {"5.zip", false},
        {"5.z01", false},
        {"skin.css.copying", false},
        {"images/a.png.backup", false},
        {"release/manual.html", false},
        {"Release/ui/logo.png", false},
        {"images.png/readme", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skinhost::IsSkinAsset(root, root + c.rel), c.served) << c.rel;
    EXPECT_FALSE(skinhost::IsSkinAsset(root, "/games/other/skin.css"));
    EXPECT_FALSE(skinhost::IsSkinAsset(root, root));
}
