/*
 * Checks the server-folder helpers. CStaging collects new files in a staging folder inside the
 * server folder. Publish moves them in, never over an existing file, and moves them back on
 * failure. ReplaceFile may overwrite. CServerLock allows one holder per folder. VolumesOnDisk,
 * ArchiveLastDisk and LinesOfBuiltRevision read a split revision back from its files.
 */
#include "tools/vhpatch/ServerFolder.h"
#include "tools/vhpatch/ToolError.h"

#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace vhpatch;
using tooltest::Get;
using tooltest::Put;

namespace fs = std::filesystem;

namespace {

// Sorted file and folder names directly in folder, not recursive.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ServerFolderTest, PublishNeverReplacesAndTakesBackOnFailure)
{
    testsupport::TempDir dir;
    const std::string server = dir / "srv";
    fs::create_directories(server);
    Put(server + "/9.zip", "published");
    {
        CStaging staging(server);
        Put(staging.File("9.z01"), "one");
        Put(staging.File("9.z02"), "two");
        Put(staging.File("9.zip"), "new");
        // 9.zip already exists, so publishing fails at the third name.
        EXPECT_THROW(staging.Publish({"9.z01", "9.z02", "9.zip"}), CToolError);
        // The two moved before the refusal went back; the old file stands.
        EXPECT_EQ(Get(server + "/9.zip"), "published");
        EXPECT_EQ(Get(staging.File("9.z01")), "one");
        // The staging folder is the second entry. It is gone once the staging object is destroyed.
        EXPECT_EQ(Names(server).size(), 2u); // 9.zip and the staging folder
    }
    EXPECT_EQ(Names(server), (std::vector<std::string>{"9.zip"}));

    {
        CStaging staging(server);
        Put(staging.File("10.zip"), "ten");
        staging.Publish({"10.zip"});
        staging.ReplaceFile("revisions_v2.txt", "10.zip\n");
        // Unlike Publish, ReplaceFile overwrites the list file already published.
        staging.ReplaceFile("revisions_v2.txt", "9.zip\n10.zip\n");
    }
    // Names sort as strings, so "10.zip" comes before "9.zip".
    EXPECT_EQ(Names(server), (std::vector<std::string>{"10.zip", "9.zip", "revisions_v2.txt"}));
    EXPECT_EQ(Get(server + "/revisions_v2.txt"), "9.zip\n10.zip\n");
    EXPECT_THROW(CStaging(dir / "missing"), CToolError);
}

TEST(ServerFolderTest, OneCommandAtATime)
{
    testsupport::TempDir dir;
    {
        const CServerLock lock(dir.Path());
        // A second lock on the same folder is refused while the first is alive. After it is
        // destroyed, locking succeeds again.
        EXPECT_THROW(CServerLock(dir.Path()), CToolError);
    }
    const CServerLock again(dir.Path());
}

TEST(ServerFolderTest, VolumesOnDiskAndBuiltRevisions)
{
    testsupport::TempDir dir;
    const std::string server = dir / "srv";
    // A split archive of two numbered volumes.
    tooltest::MakePackage(server + "/src.zip", {{"12/a", testsupport::PatternBytes(200000, 1)}}, false);
    Put(server + "/12.z01", "PK\x07\x08");
    Put(server + "/12.z02", "");
    std::string archive = Get(server + "/src.zip");
    // The end record names itself volume 2.
    const std::size_t end = archive.size() - 22;
    archive[end + 4] = 2;
    archive[end + 6] = 2;
    Put(server + "/12.zip", archive);
    fs::remove(server + "/src.zip");
    // "12.z1" and "120.zip" must not be taken as volumes of revision 12.
    Put(server + "/12.z1", "not a volume name");
    Put(server + "/120.zip", "another revision");

    const std::vector<PatchVolume> volumes = VolumesOnDisk(server, 12);
    // Numbered volumes come in part order, followed by the .zip.
    EXPECT_EQ(volumes, (std::vector<PatchVolume>{{false, 12, 1}, {false, 12, 2}, {true, 12, 0}}));
    EXPECT_EQ(ArchiveLastDisk(server + "/12.zip"), 2u);
    EXPECT_EQ(LinesOfBuiltRevision(server, 12), (std::vector<std::string>{"12.z01_02", "12.zip"}));

    fs::remove(server + "/12.z02");
    // With 12.z02 gone, the volumes on disk no longer match the last disk named in 12.zip. A
    // revision with no files is refused too.
    EXPECT_THROW(LinesOfBuiltRevision(server, 12), CToolError);
    EXPECT_THROW(LinesOfBuiltRevision(server, 13), CToolError);
    EXPECT_THROW(ArchiveLastDisk(server + "/12.z01"), CToolError);
}
