// The web skin as the main window sees it: clip geometry from the page (0
// for what the skin lacks), the page's commands arriving as FSCommand on the
// user-interface thread, Escape taken as "close", a page gone for good taken
// as "close", texts converted for the page, boxes shown in the page, and the
// notice window placed over its clip. The page is played by an HTTP client.
#include "ui/WebSkin.h"

#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "ui/NoticeDlg.h"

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

namespace fs = std::filesystem;

namespace {

// Reads the page's event stream on a thread of its own.
class CPageEvents {
public:
    // The reading thread starts here; m_thread is the last member, so the mutex, text and flag
    // exist before it runs.
    CPageEvents(int port, const std::string& path)
        : m_thread([this, port, path] {
              testsupport::HttpClient client("127.0.0.1", port);
              // Each chunk is appended under the lock and wakes WaitFor. The callback returns
              // false once m_quit is set, which ends Get and so the thread.
              client.Get(path, [this](const char* data, std::size_t size) {
                  std::lock_guard lock(m_mutex);
                  m_text.append(data, size);
                  m_changed.notify_all();
                  return !m_quit.load();
              });
          })
    {
    }
    ~CPageEvents()
    {
        // The join returns only after the callback has seen m_quit, that is on the next chunk, or
        // when Get ends on its own.
        m_quit = true;
        m_thread.join();
    }
    // Searches everything received so far and waits up to five seconds for more; false means the
    // text never arrived.
    bool WaitFor(const std::string& needle)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_text.find(needle) != std::string::npos; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

class WebSkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder name made unique by the steady clock's tick count.
        m_dir = fs::temp_directory_path() /
                ("webskin-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_dir);
        // A minimal page beside the skin path given to LoadMovie. A missing folder leaves Address
        // empty, as the last test shows.
        std::ofstream(m_dir / "updater.skin.html") << "<!doctype html>";
        // With the main queue set, page commands arrive as tasks on m_queue and run on the thread
        // that pumps it.
        platform::SetMainQueue(&m_queue);
        // Records each command with its arguments, and the thread it ran on.
        m_skin.SetCommandHandler([this](const std::string& command, const std::string& args) {
            m_commands.push_back(command + "|" + args);
            m_threads.push_back(std::this_thread::get_id());
        });
        m_skin.LoadMovie(0, (m_dir / "updater.skin.swf").string());
        ASSERT_FALSE(m_skin.Address().empty());
        const std::string address = m_skin.Address();
        const std::size_t portStart = address.find(':', 5) + 1;
        m_port = std::stoi(address.substr(portStart));
        m_base = address.substr(address.find('/', portStart), address.rfind('/') - address.find('/', portStart) + 1);
        m_client = std::make_unique<testsupport::HttpClient>("127.0.0.1", m_port);
    }
    void TearDown() override
    {
        platform::SetMainQueue(nullptr);
        fs::remove_all(m_dir);
    }

    // The HTTP status, or -1 when the request got no response.
    int Post(const std::string& what, const testsupport::HttpFields& params)
    {
        const auto result = m_client->Post(m_base + what, params);
        return result ? result->status : -1;
    }
    // Runs the user-interface queue until count commands have arrived or a
    // few seconds have passed.
    void PumpUntil(std::size_t count)
    {
        // The deadline bounds the wait, so a command that never comes fails the test instead of
        // hanging it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        platform::MSG msg;
        while (m_commands.size() < count && std::chrono::steady_clock::now() < end)
            if (m_queue.PeekMessage(msg, 50) && msg.task)
                msg.task();
    }
    // Runs what is queued now (and what arrives within a moment).
    void PumpBriefly()
    {
        platform::MSG msg;
        // Stops once no message arrives within 200 ms.
        while (m_queue.PeekMessage(msg, 200))
            if (msg.task)
                msg.task();
    }

    fs::path m_dir;
    platform::CMessageQueue m_queue;
    CWebSkin m_skin{CWebSkin::Settings{false, 0, 200}};
    std::vector<std::string> m_commands;
    std::vector<std::thread::id> m_threads;
    int m_port = 0;
    std::string m_base;
    std::unique_ptr<testsupport::HttpClient> m_client;
};

TEST_F(WebSkinTest, GeometryComesFromThePageAndAMissingClipReadsZero)
{
    // Before the page reports, every clip is missing.
    EXPECT_EQ(m_skin.TGetProperty("bgtop", 8), "0");
    // One line per clip: name, x, y, width and height. The cases read them as properties 0, 1, 8
    // and 9.
    ASSERT_EQ(Post("geometry", {{"clips", "/ 0 0 900 560\nbgtop 0 0 900 96\nnotice 24 110 560 300\n"}}), 200);
    const struct {
        const char* clip;
        int property;
        const char* value;
    } cases[] = {
        {"bgtop", 8, "900"}, {"/", 9, "560"},   {"notice", 0, "24"}, {"notice", 1, "110"}, {"notice", 8, "560"},
        {"notice", 9, "300"}, {"notice", 2, "0"}, {"pm1", 8, "0"},    {"startdirect", 0, "0"}, {"", 9, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_skin.TGetProperty(c.clip, c.property), c.value) << c.clip << " " << c.property;
}

TEST_F(WebSkinTest, CommandsArriveOnTheInterfaceThreadInOrder)
{
    // "rm -rf" and "CLOSE" are not commands the skin passes on, so they are dropped; commands are
    // case-sensitive and the others keep their order.
    for (const char* command : {"startdirect", "rm -rf", "Btn", "CLOSE", "home"})
        Post("command", {{"c", command}, {"a", "arg"}});
    PumpUntil(3);
    EXPECT_EQ(m_commands, (std::vector<std::string>{"startdirect|arg", "Btn|arg", "home|arg"}));
    for (const auto& id : m_threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(WebSkinTest, EscapeIsTheCloseCommandAndEnterDoesNothing)
{
    // Enter comes first and must produce nothing; Escape becomes "close" with empty arguments.
    EXPECT_EQ(Post("key", {{"k", "Enter"}}), 200);
    EXPECT_EQ(Post("key", {{"k", "Escape"}}), 200);
    PumpUntil(1);
    // A short extra pump makes sure no second command follows.
    PumpBriefly();
    EXPECT_EQ(m_commands, (std::vector<std::string>{"close|"}));

    std::vector<std::string> keys;
    // With a key handler set, Escape goes to it instead of becoming "close".
    m_skin.SetKeyHandler([&](const std::string& key) { keys.push_back(key); });
    Post("key", {{"k", "Escape"}});
    PumpBriefly();
    EXPECT_EQ(keys, (std::vector<std::string>{"Escape"}));
    EXPECT_EQ(m_commands.size(), 1u);
}

TEST_F(WebSkinTest, APageGoneForGoodIsTheCloseCommand)
{
    {
        CPageEvents page(m_port, m_base + "events");
        // A connected page receives a state event first and causes no command.
        ASSERT_TRUE(page.WaitFor("\"t\":\"state\""));
        PumpBriefly();
        EXPECT_TRUE(m_commands.empty());
    }
    // Only after the page's connection ends does "close" arrive; PumpUntil allows up to ten
    // seconds for it.
    PumpUntil(1);
    EXPECT_EQ(m_commands, (std::vector<std::string>{"close|"}));
}

TEST_F(WebSkinTest, TextsReachThePageInUtf8AndReadBackUnchanged)
{
    const int saved = platform::GetCodePage();
    // Under the Western code page, the single byte \xE0 must reach the page as UTF-8 \xC3\xA0,
    // while GetVariable returns the stored byte unchanged.
    platform::SetCodePage(platform::CodePageWestern);
    // Set before the page connects, so the values must come with the state the page receives on
    // connecting.
    m_skin.SetVariable("Btn_Up_Text", "Mise \xE0 jour");
    m_skin.TGotoFrame("pm1", 42);
    CPageEvents page(m_port, m_base + "events");
    EXPECT_TRUE(page.WaitFor("\"Btn_Up_Text\":\"Mise \xC3\xA0 jour\""));
    EXPECT_TRUE(page.WaitFor("\"pm1\":42"));
    EXPECT_EQ(m_skin.GetVariable("Btn_Up_Text"), "Mise \xE0 jour");
    // A variable that was never set reads empty.
    EXPECT_EQ(m_skin.GetVariable("never set"), "");
    platform::SetCodePage(saved);
}

TEST_F(WebSkinTest, BoxesAreShownInTheConnectedPage)
{
    CPageEvents page(m_port, m_base + "events");
    ASSERT_TRUE(page.WaitFor("\"t\":\"state\""));
    // MessageBox blocks until it is answered, so it runs on another thread while the page answers.
    auto answer = std::async(std::launch::async, [] {
        return platform::MessageBox("Cancel the update?", "", platform::MB_YESNO | platform::MB_ICONQUESTION);
    });
    // The empty title is shown as the default title, and MB_YESNO becomes kind "yesno".
    ASSERT_TRUE(page.WaitFor("\"text\":\"Cancel the update?\",\"title\":\"Varnholt Updater\",\"kind\":\"yesno\""));
    // Answering box id 1 with "no" makes the blocked call return IDNO.
    EXPECT_EQ(Post("answer", {{"id", "1"}, {"answer", "no"}}), 200);
    EXPECT_EQ(answer.get(), platform::IDNO);
}

// Without the fixture, because the labels have to be configured before the skin is built. The
// inner block destroys the skin and page before the texts, the main queue and the folder are
// reset.
TEST(WebSkinLabels, BoxesInThePageCarryTheConfiguredLabels)
{
    const fs::path dir = fs::temp_directory_path() /
                         ("webskin-labels-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    std::ofstream(dir / "updater.skin.html") << "<!doctype html>";
    platform::CMessageQueue queue;
    platform::SetMainQueue(&queue);
    SetConfigText("ButtonYes", "Oui");
    SetConfigText("ButtonNo", "Non");
    SetConfigText("ButtonOK", "D'accord");
    {
        CWebSkin skin(CWebSkin::Settings{false, 0, 200});
        skin.LoadMovie(0, (dir / "updater.skin.swf").string());
        const std::string address = skin.Address();
        ASSERT_FALSE(address.empty());
        const std::size_t portStart = address.find(':', 5) + 1;
        const int port = std::stoi(address.substr(portStart));
        const std::string base = address.substr(address.find('/', portStart), address.rfind('/') - address.find('/', portStart) + 1);
        CPageEvents page(port, base + "events");
        ASSERT_TRUE(page.WaitFor("\"t\":\"state\""));
        auto answer = std::async(std::launch::async, [] {
            return platform::MessageBox("Cancel the update?", "", platform::MB_YESNO | platform::MB_ICONQUESTION);
        });
        EXPECT_TRUE(page.WaitFor("\"labels\":{\"yes\":\"Oui\",\"no\":\"Non\",\"ok\":\"D'accord\"}"));
        testsupport::HttpClient client("127.0.0.1", port);
        const auto posted = client.Post(base + "answer", {{"id", "1"}, {"answer", "yes"}});
        EXPECT_TRUE(posted && posted->status == 200);
        EXPECT_EQ(answer.get(), platform::IDYES);
    }
    for (const char* key : {"ButtonYes", "ButtonNo", "ButtonOK"})
        SetConfigText(key, "");
    platform::SetMainQueue(nullptr);
    fs::remove_all(dir);
}

TEST_F(WebSkinTest, TheNoticeWindowIsAFrameOverItsClip)
{
    SetConfigText("Notice", "https://notice.example/news?lang=en");
    CNoticeDlg notice;
    notice.Create(m_skin);
    // Placed over the notice clip's geometry; the page receives the URL, the rectangle and
    // visibility.
    notice.MoveWindow(24, 110, 560, 300);
    notice.SizeBrowser();
    notice.ShowWindow(true);
    CPageEvents page(m_port, m_base + "events");
    EXPECT_TRUE(page.WaitFor("\"notice\":{\"url\":\"https://notice.example/news?lang=en\",\"x\":24,\"y\":110,"
                             "\"w\":560,\"h\":300,\"show\":true}"));
    // A negative width is shown as 0.
    notice.MoveWindow(5, 6, -1, 0);
    EXPECT_TRUE(page.WaitFor("\"x\":5,\"y\":6,\"w\":0,\"h\":0,\"show\":true"));
    // Escape is handled by the notice; Enter is not.
    EXPECT_TRUE(notice.OnKeyDown("Escape"));
    EXPECT_FALSE(notice.OnKeyDown("Enter"));
    EXPECT_EQ(notice.Url(), "https://notice.example/news?lang=en");
}

// A skin without a notice surface (the console) keeps the window's state only.
class CRecordingSkin final : public CSkinControl {
public:
    // Records every skin call, so the notice test can check that none reach a skin without a
    // notice surface.
    void LoadMovie(int, const std::string& url) override { calls.push_back("LoadMovie " + url); }
    void TGotoFrame(const std::string& target, int frame) override
    {
        calls.push_back("TGotoFrame " + target + " " + std::to_string(frame));
    }
    void SetVariable(const std::string& name, const std::string& value) override
    {
        calls.push_back("SetVariable " + name + " " + value);
    }
    std::string GetVariable(const std::string&) override { return {}; }
    std::string TGetProperty(const std::string&, int) override { return "0"; }
    std::vector<std::string> calls;
};

TEST(NoticeDlg, WithoutASurfaceTheNoticeIsOnlyKept)
{
    SetConfigText("Notice", "http://notice.example/");
    CRecordingSkin skin;
    CNoticeDlg notice;
    // With this skin the notice only keeps its URL and visibility. OnCancel leaves it visible, and
    // no skin method is called.
    notice.Create(skin);
    notice.MoveWindow(1, 2, 3, 4);
    notice.ShowWindow(true);
    notice.OnCancel();
    EXPECT_TRUE(notice.IsVisible());
    EXPECT_EQ(notice.Url(), "http://notice.example/");
    EXPECT_TRUE(skin.calls.empty());
}

TEST(WebSkinLoad, AMissingSkinLeavesEveryClipAtZero)
{
    CWebSkin skin(CWebSkin::Settings{false, 0, 200});
    // The folder does not exist, so nothing is served and Address stays empty.
    skin.LoadMovie(0, (fs::temp_directory_path() / "no-such-folder-for-skin" / "updater.skin.swf").string());
    EXPECT_TRUE(skin.Address().empty());
    EXPECT_EQ(skin.TGetProperty("bgtop", 8), "0");
    EXPECT_EQ(skin.TGetProperty("/", 9), "0");
    // Variables are still kept and read back even though no page is served.
    skin.SetVariable("status", "still fine");
    skin.TGotoFrame("pm1", 3);
    EXPECT_EQ(skin.GetVariable("status"), "still fine");
}

} // namespace
