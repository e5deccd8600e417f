#include "core/FatalError.h"

#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "tests/support/AppTest.h"

#include <thread>

using FatalErrorTest = apptest::AppTest;

TEST_F(FatalErrorTest, ShowsTextAndCodeAndEndsWithStatusOne)
{
    struct Case {
        std::string message;
        int code;
        std::string pattern;
    } cases[] = {
        {"The updater is already running.", 222, "\nThe updater is already running\\. \\(222\\)\n"},
        {"", 93, "\n \\(93\\)\n"},
        {"first line\n\nlast line", 300, "\nfirst line\n\nlast line \\(300\\)\n"},
        {"percent %s %d", -1, "\npercent %s %d \\(-1\\)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(FatalError(c.message, c.code), testing::ExitedWithCode(1), c.pattern) << c.message;
}

TEST_F(FatalErrorTest, TheBoxIsAWarningOnTopWithOk)
{
    EXPECT_EXIT(
        {
            platform::SetMessageBoxRouter([](const std::string&, const std::string&, unsigned type) {
                const unsigned wanted = platform::MB_OK | platform::MB_ICONEXCLAMATION | platform::MB_TOPMOST |
                                        platform::MB_SETFOREGROUND;
                std::fprintf(stderr, type == wanted ? "style ok\n" : "style %x\n", type);
                return platform::IDOK;
            });
            FatalError("x", 1);
        },
        testing::ExitedWithCode(1), "style ok");
}

TEST_F(FatalErrorTest, AWaitingQuitIsTakenOutBeforeTheBox)
{
    EXPECT_EXIT(
        {
            static platform::CMessageQueue queue;
            platform::SetMainQueue(&queue);
            queue.PostMessage(2029, 0, 0);
            queue.PostQuitMessage(0);
            platform::SetMessageBoxRouter([](const std::string&, const std::string&, unsigned) {
                platform::MSG msg;
                std::fprintf(stderr, "quit %s\n", queue.RemoveQuit() ? "still waiting" : "removed");
                std::fprintf(stderr, "other %s\n", queue.PeekMessage(msg) && msg.message == 2029 ? "kept" : "lost");
                return platform::IDOK;
            });
            FatalError("closing", 5);
        },
        testing::ExitedWithCode(1), "quit removed\nother kept");
}

TEST_F(FatalErrorTest, WorksFromTheWorkerThread)
{
    EXPECT_EXIT(
        {
            std::thread worker([] { FatalError("from the worker", 777); });
            worker.join();
        },
        testing::ExitedWithCode(1), "from the worker \\(777\\)");
}
