#include "platform/NamedMutex.h"

#include "platform/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each test gets a runtime folder of its own, so that parallel tests and a
// running updater never meet.
class NamedMutexTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_saved = old ? old : "";
        m_hadOld = old != nullptr;
        setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    testsupport::TempDir m_dir;
    std::string m_saved;
    bool m_hadOld = false;
};

const std::string kName = "vhUpdater$%&%%^@&^*($#";

} // namespace

TEST_F(NamedMutexTest, ExistsOnlyWhileSomeoneHoldsIt)
{
    platform::CNamedMutex probe;
    EXPECT_FALSE(probe.OpenExisting(kName));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    {
        platform::CNamedMutex first;
        ASSERT_TRUE(first.Create(kName));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
        EXPECT_TRUE(probe.OpenExisting(kName));
        probe.Close();
        platform::CNamedMutex second;
        ASSERT_TRUE(second.Create(kName));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    }
    // The lock file stays behind; nobody holds it.
    EXPECT_TRUE(testsupport::PathExists(platform::CNamedMutex::LockFilePath(kName)));
    EXPECT_FALSE(probe.OpenExisting(kName));
}

TEST_F(NamedMutexTest, AnOpenedMutexKeepsItAlive)
{
    platform::CNamedMutex first, opened, probe;
    ASSERT_TRUE(first.Create(kName));
    ASSERT_TRUE(opened.OpenExisting(kName));
    first.Close();
    EXPECT_TRUE(probe.OpenExisting(kName));
}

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

TEST_F(NamedMutexTest, AStaleLockFileOfAnEndedProcessDoesNotCount)
{
    testsupport::WriteFile(platform::CNamedMutex::LockFilePath(kName), "");
    platform::CNamedMutex probe;
    EXPECT_FALSE(probe.OpenExisting(kName));
    EXPECT_DEATH(
        {
            platform::CNamedMutex held;
            if (held.Create(kName))
                std::abort();
        },
        "");
    EXPECT_FALSE(probe.OpenExisting(kName));
}
