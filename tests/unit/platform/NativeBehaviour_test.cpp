// What Windows does by itself and the POSIX layer reproduces: one table,
// the same calls on both platforms, and for each case the answer expected
// on each. Where the POSIX layer does not reproduce Windows, the table says
// so rather than hiding the case.
#include "platform/BigFile.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/TextFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using platform::CFileException;
using platform::CTextFile;
using platform::CZipBigFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Outcome {
    bool ok = true;
    std::set<std::uint32_t> errors; // any of these when !ok
};

Outcome Succeeds() { return {true, {}}; }
Outcome Fails(std::set<std::uint32_t> errors) { return {false, std::move(errors)}; }

// The result of one call: its success, else the thread's last error.
bool Ran(bool ok, std::uint32_t& error)
{
    error = ok ? platform::ERROR_SUCCESS : platform::GetLastError();
    return ok;
}

struct Case {
    const char* behaviour;
    // Runs in a fresh folder; returns the call's success and sets error.
    std::function<bool(const TempDir& dir, std::uint32_t& error)> run;
    Outcome windows;
    Outcome posix;
    const char* onPosix; // how the POSIX layer gets there, or why it does not
};

// A second handle on the file, as the running game holds its files: reading,
// sharing neither writing nor deletion.
bool WhileHeld(const TempDir& dir, const std::function<bool()>& call)
{
    WriteFile(dir / "held.dat", "in use");
    CZipBigFile reader;
    reader.Open(dir / "held.dat", CZipBigFile::modeRead);
    return call();
}

const std::vector<Case>& Cases()
{
    using platform::ERROR_ACCESS_DENIED;
    using platform::ERROR_ALREADY_EXISTS;
    using platform::ERROR_SHARING_VIOLATION;
    static const std::vector<Case> cases = {
        {"a name in other letters reaches the file",
         [](const TempDir& dir, std::uint32_t& error) {
             WriteFile(dir / "Data.IPF", "x");
             return Ran(CZipBigFile::Exists(dir / "DATA.ipf") &&
                            platform::GetFileAttributes(dir / "data.Ipf") != platform::INVALID_FILE_ATTRIBUTES,
                        error);
         },
         Succeeds(), Succeeds(), "each component matched without regard to case"},
        {"a rename never replaces",
         [](const TempDir& dir, std::uint32_t& error) {
             WriteFile(dir / "a", "a");
             WriteFile(dir / "b", "b");
             return Ran(platform::MoveFile(dir / "a", dir / "B"), error);
         },
         Fails({ERROR_ALREADY_EXISTS}), Fails({ERROR_ALREADY_EXISTS}), "renameat2 without replacing"},
        {"a read-only file is not deleted",
         [](const TempDir& dir, std::uint32_t& error) {
             WriteFile(dir / "ro", "x");
             platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_READONLY);
             return Ran(platform::DeleteFile(dir / "ro"), error);
         },
         Fails({ERROR_ACCESS_DENIED}), Fails({ERROR_ACCESS_DENIED}), "the owner's write bit is the mark"},
        {"a read-only file is deleted once marked normal",
         [](const TempDir& dir, std::uint32_t& error) {
             WriteFile(dir / "ro", "x");
             platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_READONLY);
             platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_NORMAL);
             return Ran(platform::DeleteFile(dir / "ro") && !testsupport::PathExists(dir / "ro"), error);
         },
         Succeeds(), Succeeds(), "normal gives the owner's write bit back"},
        {"a read-only file is not opened for writing",
         [](const TempDir& dir, std::uint32_t& error) {
             WriteFile(dir / "ro", "x");
             platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_READONLY);
             CTextFile file;
             return Ran(file.Open(dir / "ro", CTextFile::modeWrite), error);
         },
         Fails({ERROR_ACCESS_DENIED}), Fails({ERROR_ACCESS_DENIED}), "tested before opening, even for root"},
        // Windows refuses to replace a file that another handle holds; which
        // of the two codes it gives depends on the file system.
        {"a file in use is not replaced",
         [](const TempDir& dir, std::uint32_t& error) {
             return WhileHeld(dir, [&] {
                 WriteFile(dir / "new.dat", "new");
                 return Ran(platform::MoveFileEx(dir / "new.dat", dir / "held.dat", platform::MOVEFILE_REPLACE_EXISTING),
                            error);
             });
         },
         Fails({ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}), Succeeds(),
         "not reproduced: POSIX has no sharing modes; the reader keeps the old file"},
        {"a file in use is not deleted",
         [](const TempDir& dir, std::uint32_t& error) {
             return WhileHeld(dir, [&] { return Ran(platform::DeleteFile(dir / "held.dat"), error); });
         },
         Fails({ERROR_SHARING_VIOLATION}), Succeeds(), "not reproduced: the reader keeps the unlinked file"},
        {"a file in use is not opened for writing",
         [](const TempDir& dir, std::uint32_t& error) {
             return WhileHeld(dir, [&] {
                 CTextFile file;
                 CFileException cause;
                 const bool ok = file.Open(dir / "held.dat", CTextFile::modeWrite, &cause);
                 // The callers' report: the kind follows the code.
                 if (!ok) {
                     EXPECT_EQ(cause.m_cause, CFileException::CauseFromError(cause.m_lOsError));
                 }
                 return Ran(ok, error);
             });
         },
         Fails({ERROR_SHARING_VIOLATION}), Succeeds(), "not reproduced: POSIX has no sharing modes"},
    };
    return cases;
}

TEST(NativeBehaviour, EachPlatformGivesTheAnswerOfTheTable)
{
    for (const Case& c : Cases()) {
#ifdef _WIN32
        const Outcome& expected = c.windows;
        const std::string how = "Windows itself";
#else
        const Outcome& expected = c.posix;
        const std::string how = c.onPosix;
#endif
        TempDir dir;
        std::uint32_t error = platform::ERROR_SUCCESS;
        const bool ok = c.run(dir, error);
        EXPECT_EQ(ok, expected.ok) << c.behaviour << " (" << how << ")";
        if (!ok && !expected.ok) {
            EXPECT_TRUE(expected.errors.count(error)) << c.behaviour << ": error " << error << " (" << how << ")";
        }
    }
}

// The failure a caller reports for a file in use: the code and the system's
// own text, with the kind "used by another program".
TEST(NativeBehaviour, AFileInUseIsReportedAsASharingViolation)
{
#ifndef _WIN32
    GTEST_SKIP() << "POSIX has no sharing modes: a file in use is never refused";
#endif
    TempDir dir;
    WhileHeld(dir, [&] {
        try {
            CZipBigFile writer;
            writer.Open(dir / "held.dat", CZipBigFile::modeReadWrite);
            ADD_FAILURE() << "opened";
        } catch (const platform::CBigFileException& e) {
            EXPECT_EQ(e.ErrorCode(), platform::ERROR_SHARING_VIOLATION);
            EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
            EXPECT_FALSE(e.ErrorText().empty());
            EXPECT_NE(e.GetErrorMessage().find("used by another program"), std::string::npos);
        }
        return true;
    });
}

} // namespace
