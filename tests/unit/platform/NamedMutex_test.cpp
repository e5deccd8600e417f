#include "platform/NamedMutex.h"

#include "platform/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void SetEnv(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

const std::string kName = "vhUpdater$%&%%^@&^*($#";

// The name a test works with, kept for the processes it starts: on Windows
// a death test's child runs the test again from its start.
constexpr const char* kNameVariable = "VH_NAMED_MUTEX_TEST_NAME";

// Each test gets a mutex of its own, so that parallel tests and a running
// updater never meet: on Linux a runtime folder of its own; on Windows,
// where names are shared by the whole session, a name of its own.
class NamedMutexTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        if (const char* inherited = std::getenv(kNameVariable); inherited && *inherited) {
            m_name = inherited;
        } else {
            std::string folder = m_dir.Path();
            folder.pop_back();
            m_name = kName + "-" + folder.substr(folder.find_last_of("\\/") + 1);
            SetEnv(kNameVariable, m_name);
            m_setName = true;
        }
#else
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_saved = old ? old : "";
        m_hadOld = old != nullptr;
        SetEnv("XDG_RUNTIME_DIR", m_dir.Path());
        m_name = kName;
#endif
    }
    void TearDown() override
    {
#ifdef _WIN32
        if (m_setName)
            UnsetEnv(kNameVariable);
#else
        if (m_hadOld)
            SetEnv("XDG_RUNTIME_DIR", m_saved);
        else
            UnsetEnv("XDG_RUNTIME_DIR");
#endif
    }

    testsupport::TempDir m_dir;
    std::string m_name;
    std::string m_saved;
    bool m_hadOld = false;
    bool m_setName = false;
};

} // namespace

TEST_F(NamedMutexTest, ExistsOnlyWhileSomeoneHoldsIt)
{
    platform::CNamedMutex probe;
    EXPECT_FALSE(probe.OpenExisting(m_name));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    {
        platform::CNamedMutex first;
        ASSERT_TRUE(first.Create(m_name));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
        EXPECT_TRUE(probe.OpenExisting(m_name));
        probe.Close();
        platform::CNamedMutex second;
        ASSERT_TRUE(second.Create(m_name));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    }
#ifndef _WIN32 // Windows names a kernel object, not a file
    // The lock file stays behind; nobody holds it.
    EXPECT_TRUE(testsupport::PathExists(platform::CNamedMutex::LockFilePath(m_name)));
#endif
    EXPECT_FALSE(probe.OpenExisting(m_name));
}

TEST_F(NamedMutexTest, AnOpenedMutexKeepsItAlive)
{
    platform::CNamedMutex first, opened, probe;
    ASSERT_TRUE(first.Create(m_name));
    ASSERT_TRUE(opened.OpenExisting(m_name));
    first.Close();
    EXPECT_TRUE(probe.OpenExisting(m_name));
}

#ifndef _WIN32 // the lock file is the POSIX stand-in; Windows names a kernel object
TEST_F(NamedMutexTest, NamesAreKeptApartAndEncoded)
{
    platform::CNamedMutex a, probe;
    ASSERT_TRUE(a.Create(kName));
    EXPECT_FALSE(probe.OpenExisting("other"));
    const std::string path = platform::CNamedMutex::LockFilePath(kName);
    EXPECT_EQ(path.rfind(m_dir.Path(), 0), 0u) << path;
    EXPECT_EQ(path.find_first_of("$&^*()#", m_dir.Path().size()), std::string::npos) << path;
    EXPECT_EQ(path.find('/', m_dir.Path().size()), std::string::npos) << path;
    EXPECT_NE(platform::CNamedMutex::LockFilePath("a/b"), platform::CNamedMutex::LockFilePath("a%2Fb"));
}
#else
TEST_F(NamedMutexTest, NamesAreKeptApart)
{
    platform::CNamedMutex a, probe;
    ASSERT_TRUE(a.Create(m_name));
    EXPECT_FALSE(probe.OpenExisting(m_name + "-other"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}
#endif

TEST_F(NamedMutexTest, AStaleLockFileOfAnEndedProcessDoesNotCount)
{
#ifndef _WIN32
    // A lock file left behind by an ended process.
    testsupport::WriteFile(platform::CNamedMutex::LockFilePath(m_name), "");
#endif
    platform::CNamedMutex probe;
    EXPECT_FALSE(probe.OpenExisting(m_name));
    EXPECT_DEATH(
        {
            platform::CNamedMutex held;
            if (held.Create(m_name))
                std::abort();
        },
        "");
    EXPECT_FALSE(probe.OpenExisting(m_name));
}

// The second copy of the updater is another process: it finds the mutex
// held, and creating it there only opens it (183).
TEST_F(NamedMutexTest, AnotherProcessFindsItHeld)
{
    constexpr const char* kChild = "VH_NAMED_MUTEX_TEST_CHILD";
    platform::CNamedMutex held;
    // On Windows the child runs this test again: there the parent holds it.
    const bool child = std::getenv(kChild) && *std::getenv(kChild);
    if (!child) {
        ASSERT_TRUE(held.Create(m_name));
        SetEnv(kChild, "1");
    }
    EXPECT_EXIT(
        {
            platform::CNamedMutex probe;
            platform::CNamedMutex second;
            const bool found = probe.OpenExisting(m_name);
            const bool created = second.Create(m_name);
            std::exit(found && created && platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    UnsetEnv(kChild);
    held.Close();
    platform::CNamedMutex probe;
    EXPECT_FALSE(probe.OpenExisting(m_name));
}
