/*
 * Tests CFileFinder's walk of a folder tree through CRecorder, a subclass that logs each file and
 * folder callback together with the base name of the folder that is current at that moment. The
 * logs show the order of the walk: files come before subfolders, and each folder is reported from
 * its parent after its contents. They also show that the finder changes into each folder and
 * returns to the start, and that entries named .svn in any case are passed over. The tests cover
 * how a false from either callback ends only the folder it was returned in, and the death tests
 * check that a failed start leaves the process through ReportLastError.
 */
#include "install/FindFile.h"

#include "install/InstallFiles.h"
#include "InstallFixture.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using installtest::InstallTest;

// Records the walk as "F:name" and "D:name" with the folder the walk stood in.
class CRecorder : public CFileFinder {
public:
    // One string per callback, in call order: "F:" or "D:", the base name of the current folder,
    // '|' and the entry name. A visit to b.txt inside sub gives "F:sub|b.txt".
    std::vector<std::string> m_events;
    // Both defaults answer true, so the walk goes on; tests put in lambdas that answer false for
    // chosen names.
    std::function<bool(const std::string&)> m_fileResult = [](const std::string&) { return true; };
    std::function<bool(const std::string&)> m_dirResult = [](const std::string&) { return true; };

    bool OnFindFile(const platform::FindData& data) override
    {
        // A folder sent to OnFindFile fails the test but does not stop the walk, so the event is
        // still recorded.
        EXPECT_FALSE(data.IsDirectory());
        m_events.push_back("F:" + Here() + data.name);
        return m_fileResult(data.name);
    }
    bool OnFindDirectory(const platform::FindData& data) override
    {
        EXPECT_TRUE(data.IsDirectory());
        m_events.push_back("D:" + Here() + data.name);
        return m_dirResult(data.name);
    }

private:
    // Shows where the finder stood when it called back, which is only meaningful because the
    // finder changes into each folder it walks.
    static std::string Here()
    {
        std::string cwd = platform::GetCurrentDirectory();
        return std::string(platform::BaseName(cwd)) + "|";
    }
};

class FindFileTest : public InstallTest {
protected:
    // The root is resolved before its base name is taken, so it compares equal to what
    // GetCurrentDirectory reports inside the walk.
    std::string Top() const { return std::string(platform::BaseName(platform::ResolvePath(m_root.Path()))); }
};

TEST_F(FindFileTest, EmptyFolderGoesThroughWithoutCallbacks)
{
    CRecorder walk;
    EXPECT_TRUE(walk.Find(m_root.Path(), "*.*"));
    EXPECT_TRUE(walk.m_events.empty());
    // The find handle is closed even when the folder held nothing to report.
    EXPECT_FALSE(walk.IsOpen());
}

TEST_F(FindFileTest, DepthFirstFilesBeforeSubfoldersFoldersAfterContents)
{
    Put("a.txt", "a");
    Put("sub/b.txt", "b");
    Put("sub/deep/c.txt", "c");
    CRecorder walk;
    EXPECT_TRUE(walk.Find(m_root.Path(), "*.*"));
    const std::string top = Top();
    // Walk order: the top file, then sub's file, then deep's file, then deep reported from sub,
    // and last sub reported from the top folder.
    EXPECT_EQ(walk.m_events, (std::vector<std::string>{
                                 "F:" + top + "|a.txt", "F:sub|b.txt", "F:deep|c.txt", "D:sub|deep", "D:" + top + "|sub"}));
    // The walk ends where it started.
    EXPECT_EQ(platform::ToSlashes(platform::GetCurrentDirectory()) + "/", m_root.Path());
}

TEST_F(FindFileTest, SvnEntriesArePassedOverInAnyCase)
{
    Put(".svn/entries", "x");
    Put("deep/.SVN/inner/y.txt", "x");
    Put("other/.svn", "a file named .svn");
    Put("other/x.svn", "reported");
    CRecorder walk;
    EXPECT_TRUE(walk.Find(m_root.Path(), "*.*"));
    // The order of sibling folders is not fixed, so the events are sorted; in ASCII "D:" sorts
    // before "F:".
    std::sort(walk.m_events.begin(), walk.m_events.end());
    // The .svn folder at the top, the .SVN folder in deep and the file named .svn in other are all
    // passed over, along with their contents. x.svn is still reported, and so is deep, though deep
    // holds nothing else.
    EXPECT_EQ(walk.m_events, (std::vector<std::string>{"D:" + Top() + "|deep", "D:" + Top() + "|other",
                                                       "F:other|x.svn"}));
}

TEST_F(FindFileTest, FalseFromOnFindFileEndsOnlyThatFolder)
{
    Put("a.txt", "a");
    Put("sub/b.txt", "b");
    Put("sub/c.txt", "c");
    Put("sub/inner/e.txt", "e");
    Put("other/d.txt", "d");
    CRecorder walk;
    std::string stoppedAt;
    // Whichever of b.txt and c.txt the listing yields first is recorded in stoppedAt and stops
    // sub; the listing order is not fixed.
    walk.m_fileResult = [&](const std::string& name) {
        if (name == "b.txt" || name == "c.txt") {
            if (stoppedAt.empty())
                stoppedAt = name;
            return false;
        }
        return true;
    };
    EXPECT_TRUE(walk.Find(m_root.Path(), "*.*"));
    // Only the first file of sub was seen, sub's subfolder was skipped, sub
    // itself was still reported, and the walk went on with other.
    const auto& ev = walk.m_events;
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "F:sub|" + stoppedAt), 1);
    // Exactly one file of sub was reported: the false ended sub's listing before its second file.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("F:sub|", 0) == 0; }), 1);
    // inner was never entered, because files come before subfolders and sub was already ended.
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "F:inner|e.txt"), 0);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "D:" + Top() + "|sub"), 1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "F:other|d.txt"), 1);
    EXPECT_FALSE(walk.IsOpen());
}

TEST_F(FindFileTest, FalseFromOnFindFileAtTopReturnsFalse)
{
    Put("a.txt", "a");
    Put("sub/b.txt", "b");
    CRecorder walk;
    walk.m_fileResult = [](const std::string&) { return false; };
    // A false in the start folder becomes Find's result; only a.txt was reported, and sub was
    // never entered.
    EXPECT_FALSE(walk.Find(m_root.Path(), "*.*"));
    EXPECT_EQ(walk.m_events.size(), 1u);
    EXPECT_FALSE(walk.IsOpen());
}

TEST_F(FindFileTest, FalseFromOnFindDirectoryEndsTheFolderThatHoldsIt)
{
    Put("one/x/a.txt", "a");
    Put("one/y/b.txt", "b");
    Put("two/c.txt", "c");
    CRecorder walk;
    std::string firstDir;
    walk.m_dirResult = [&](const std::string& name) {
        if (name == "x" || name == "y") {
            if (firstDir.empty())
                firstDir = name;
            return false;
        }
        return true;
    };
    EXPECT_TRUE(walk.Find(m_root.Path(), "*.*"));
    const auto& ev = walk.m_events;
    // Only one of x and y was walked; one and two were still reported.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("D:one|", 0) == 0; }), 1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "D:" + Top() + "|one"), 1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "F:two|c.txt"), 1);
}

TEST_F(FindFileTest, PatternThatMatchesNothingReturnsFalse)
{
    Put("a.txt", "a");
    CRecorder walk;
    // Unlike an empty folder walked with "*.*", a pattern that finds nothing makes Find return
    // false, with no callbacks.
    EXPECT_FALSE(walk.Find(m_root.Path(), "*.nothing"));
    EXPECT_TRUE(walk.m_events.empty());
}

using FindFileDeathTest = FindFileTest;

TEST_F(FindFileDeathTest, MissingStartFolderEndsThroughTheLastErrorReport)
{
    // The threadsafe style runs the death test in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string missing = P("no/such/folder");
    // The exit code is the last error, and the message names the failing call before the error
    // number.
    EXPECT_EXIT(
        {
            CRecorder walk;
            walk.Find(missing, "*.*");
        },
        ::testing::ExitedWithCode(3), "CFileFinder::Find\\(\\) failed with error 3: ");
}

TEST_F(FindFileDeathTest, ReportLastErrorExitsWithTheCodeOrOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::uint32_t code;
        int status;
    };
    // Codes from 1 to 255 become the exit status; 0 and 12002 exit with 1, as the table expects.
    for (const Case c : {Case{2, 2}, Case{5, 5}, Case{255, 255}, Case{0, 1}, Case{12002, 1}}) {
        EXPECT_EXIT(
            {
                platform::SetLastError(c.code);
                ReportLastError("Here()");
            },
            ::testing::ExitedWithCode(c.status), "Here\\(\\) failed with error " + std::to_string(c.code) + ": ")
            << c.code;
    }
}

} // namespace
