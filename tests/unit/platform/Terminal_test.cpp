// Line input from standard input when it is a pipe: what was typed before
// DiscardPendingInput (already read into the buffer, or still in the pipe)
// never comes out as a line afterwards.
#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Descriptors of the C runtime; on Windows standard input's handle follows
// descriptor 0 when it is replaced.
#ifdef _WIN32
int Dup(int fd) { return ::_dup(fd); }
int Dup2(int from, int to) { return ::_dup2(from, to); }
int Close(int fd) { return ::_close(fd); }
int Pipe(int fds[2]) { return ::_pipe(fds, 4096, _O_BINARY); }
long long Write(int fd, const std::string& text) { return ::_write(fd, text.data(), static_cast<unsigned>(text.size())); }
#else
int Dup(int fd) { return ::dup(fd); }
int Dup2(int from, int to) { return ::dup2(from, to); }
int Close(int fd) { return ::close(fd); }
int Pipe(int fds[2]) { return ::pipe(fds); }
long long Write(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()); }
#endif

// Standard input from a pipe for the life of the object.
class CPipedInput {
public:
    CPipedInput()
    {
        m_saved = Dup(0);
        if (Pipe(m_fds) == 0)
            Dup2(m_fds[0], 0);
    }
    ~CPipedInput()
    {
        Dup2(m_saved, 0);
        Close(m_saved);
        Close(m_fds[0]);
        if (m_fds[1] >= 0)
            Close(m_fds[1]);
    }
    void Type(const std::string& text) { ASSERT_EQ(Write(m_fds[1], text), static_cast<long long>(text.size())); }
    void End()
    {
        Close(m_fds[1]);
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
