// Line input from standard input when it is a pipe: what was typed before
// DiscardPendingInput (already read into the buffer, or still in the pipe)
// never comes out as a line afterwards.
#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// Standard input from a pipe for the life of the object.
class CPipedInput {
public:
    CPipedInput()
    {
        m_saved = ::dup(0);
        if (::pipe(m_fds) == 0)
            ::dup2(m_fds[0], 0);
    }
    ~CPipedInput()
    {
        ::dup2(m_saved, 0);
        ::close(m_saved);
        ::close(m_fds[0]);
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
    }
    void Type(const std::string& text) { ASSERT_EQ(::write(m_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void End()
    {
        ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_saved = -1;
    int m_fds[2] = {-1, -1};
};

} // namespace

TEST(TerminalInput, WhatWasTypedBeforeADiscardIsDropped)
{
    CPipedInput input;
    std::string line;
    // One read takes two lines and a part: the first comes out, the rest
    // waits in the buffer.
    input.Type("first\nspare\npart");
    ASSERT_EQ(platform::ReadInputLine(line, 5000), platform::InputResult::Line);
    EXPECT_EQ(line, "first");
    input.Type("more\nstill in the pipe\n");
    EXPECT_TRUE(platform::WaitForInput(0));

    platform::DiscardPendingInput();
    EXPECT_FALSE(platform::WaitForInput(0));
    EXPECT_EQ(platform::ReadInputLine(line, 0), platform::InputResult::Nothing);

    input.Type("y\n");
    ASSERT_TRUE(platform::WaitForInput(5000));
    ASSERT_EQ(platform::ReadInputLine(line, 0), platform::InputResult::Line);
    EXPECT_EQ(line, "y");

    // A discard never waits for a writer, and keeps the end of the input.
    platform::DiscardPendingInput();
    input.End();
    platform::DiscardPendingInput();
    EXPECT_TRUE(platform::WaitForInput(0));
    EXPECT_EQ(platform::ReadInputLine(line, 0), platform::InputResult::End);
}
