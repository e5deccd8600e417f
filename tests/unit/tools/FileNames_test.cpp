// Names outside ASCII through the tool: trees walked, packages packed and
// extracted, revisions built and verified, every name as it was on disk.
#include "tools/vhpatch/Commands.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/Verify.h"

#include "platform/CodePage.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using tooltest::Entries;
using tooltest::Get;
using tooltest::Put;
using vhpatch::FsGenericName;
using vhpatch::FsName;
using vhpatch::FsPath;

namespace {

struct NameCase {
    const char* what;
    std::string folder;
    std::string file;
};

std::vector<NameCase> NameCases()
{
    std::vector<NameCase> cases = {
        {"ASCII", "maps", "map.xml"},
        {"Korean in UTF-8", "\xED\x8F\xB4\xEB\x8D\x94", "\xEC\xA7\x80\xEB\x8F\x84.xml"},
    };
#ifndef _WIN32 // Windows names are UTF-16, held in UTF-8; POSIX names are any bytes
    // Bytes that are not UTF-8 (CP949 Korean) pass as they are.
    cases.push_back({"Korean in CP949", "\xC6\xFA\xB4\xF5", "\xC1\xF6\xB5\xB5.xml"});
#endif
    return cases;
}

// Every file and folder below root by its '/'-separated relative name.
std::set<std::string> Listing(const std::string& root)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(root)))
        names.insert(FsGenericName(entry.path().lexically_relative(FsPath(root))));
    return names;
}

std::set<std::string> Keys(const Entries& entries)
{
    std::set<std::string> keys;
    for (const auto& entry : entries)
        keys.insert(entry.first);
    return keys;
}

class FileNamesTest : public ::testing::Test {
protected:
    void TearDown() override { vhpatch::CProgress::SetQuiet(false); }

    // The tool's own start-up: names in the code page of the library's paths.
    testsupport::CodePageScope m_codePage{platform::FileSystemLibraryCodePage()};
    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(FileNamesTest, NamesSurvivePackagesAndRevisions)
{
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.what);
        const std::string& folder = c.folder;
        const std::string& file = c.file;
        ASSERT_EQ(FsName(FsPath(file)), file);
#ifndef _WIN32
        EXPECT_EQ(FsPath(file).native(), file); // the bytes on disk
#endif
        // The trees themselves lie below such a name.
        const std::string root = m_dir / ("root " + folder);

        // ipf pack: every file below the folder, named by its relative path.
        const std::string source = root + "/source";
        Put(source + "/" + file, "top");
        Put(source + "/" + folder + "/" + file, "inside");
        const std::string package = root + "/" + folder + ".ipf";
        ASSERT_EQ(vhpatch::IpfCommand({"pack", source, package, "--quiet"}), 0);
        const Entries packed{{file, "top"}, {folder + "/" + file, "inside"}};
        EXPECT_EQ(tooltest::ReadPackage(package), packed);

        // ipf extract: the same names on disk again.
        const std::string extracted = root + "/extracted";
        ASSERT_EQ(vhpatch::IpfCommand({"extract", package, extracted, "--quiet"}), 0);
        EXPECT_EQ(Listing(extracted), (std::set<std::string>{file, folder, folder + "/" + file}));
        EXPECT_EQ(Get(extracted + "/" + folder + "/" + file), "inside");

        // build: plain files and a package of that name, whose new entry and
        // changed entry are delivered; then verify reads everything back.
        const std::string oldTree = root + "/old";
        const std::string newTree = root + "/new";
        Put(oldTree + "/a.txt", "a");
        tooltest::MakePackage(oldTree + "/" + folder + ".ipf", {{file, "one"}});
        Put(newTree + "/a.txt", "a");
        Put(newTree + "/" + file, "top");
        Put(newTree + "/" + folder + "/" + file, "inside");
        std::filesystem::copy_file(FsPath(package), FsPath(newTree + "/" + folder + ".ipf"));
        const std::string server = root + "/server";
        ASSERT_EQ(vhpatch::BuildCommand({"--old", oldTree, "--new", newTree, "--revision", "5", "--out", server,
                                         "--volume-size", "64k", "--quiet"}),
                  0);
        const Entries archive = tooltest::ReadPackage(server + "/5.zip", false);
        EXPECT_EQ(Keys(archive),
                  (std::set<std::string>{"5/" + file, "5/" + folder + "/" + file, "5/" + folder + ".ipf"}));
        EXPECT_EQ(archive.at("5/" + folder + "/" + file), "inside");
        if (archive.count("5/" + folder + ".ipf") != 0) {
            const std::string delivered = root + "/delivered.ipf";
            Put(delivered, archive.at("5/" + folder + ".ipf"));
            EXPECT_EQ(tooltest::ReadPackage(delivered), packed);
        }
        const vhpatch::VerifyReport report = vhpatch::VerifyServerFolder(server);
        EXPECT_TRUE(report.problems.empty()) << testing::PrintToString(report.problems);
        EXPECT_TRUE(report.warnings.empty()) << testing::PrintToString(report.warnings);
        EXPECT_EQ(report.revisions, 1u);
    }
}
