// vhpatch verify and the updater agree on every patch archive: verify passes
// exactly the archives the updater applies and keeps, and fails those it
// refuses and those whose files it takes for its working copies and so
// loses once the revision is recorded (by the next start at the latest).
// One table of archives, each made here with python's zipfile
// (Info-ZIP will not write names such as "a?b"), run through both built
// programs by their command lines only: `vhpatch verify` on a server folder
// that lists the archive as revision 1, and `vhupdater --console manualy`
// in an installation at revision 0 that holds the same list and archive.
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kLong(256, 'x');
const std::string kLongest(255, 'y');

// The data of an entry: text as it stands, or a game package that holds it.
enum class Data { text, package };

struct Entry {
    std::string name; // raw bytes
    bool folder;
    std::string text;
    Data data;
};

Entry File(std::string name, std::string text, Data data = Data::text)
{
    return {std::move(name), false, std::move(text), data};
}

Entry Folder(std::string name)
{
    return {std::move(name), true, {}, Data::text};
}

struct Row {
    const char* what;
    std::vector<Entry> entries;
    // Applied, or refused with the damaged-patch box.
    bool applies;
    // A path the application writes (relative to the installation).
    std::string written;
    // A package the installation holds before the run (with one entry).
    std::string installedPackage;
    // A file the archive delivers that is gone after the revision and one
    // more start of the updater (taken for a working copy).
    std::string lost;
};

Row Applied(const char* what, std::vector<Entry> entries, std::string written, std::string installedPackage = {})
{
    return {what, std::move(entries), true, std::move(written), std::move(installedPackage), {}};
}

Row Refused(const char* what, std::vector<Entry> entries, std::string installedPackage = {})
{
    return {what, std::move(entries), false, {}, std::move(installedPackage), {}};
}

Row Lost(const char* what, std::vector<Entry> entries, std::string written, std::string lost)
{
    return {what, std::move(entries), true, std::move(written), {}, std::move(lost)};
}

// Rows are named by what they hold.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.what;
}

const Row kRows[] = {
    Applied("a sound tree", {Folder("1/"), Folder("1/data/"), File("1/data/a.txt", "a"), File("1/readme.txt", "r")},
            "data/a.txt"),
    Applied("the revision's folder left out", {File("other/x.txt", "x")}, "other/x.txt"),
    Applied("a file named like the revision", {File("1", "one")}, "1"),
    Applied("backslashes", {File("1\\data\\b.txt", "b")}, "data/b.txt"),
    Applied("empty and dot components", {File("1/./d//x.txt", "x")}, "d/x.txt"),
    Applied("an empty folder", {Folder("1/empty/")}, "empty"),
    Applied("a folder name of 255 bytes", {Folder("1/" + kLongest + "/")}, kLongest),
    Applied("the same file twice in other case", {File("1/x.txt", "1"), File("1/X.TXT", "2")}, "x.txt"),
    Applied("a new package", {File("1/data/pack.ipf", "entry", Data::package)}, "data/pack.ipf"),
    Applied("a package merged into the installed one", {File("1/data/pack.ipf", "entry", Data::package)},
            "data/pack.ipf", "data/pack.ipf"),
    Refused("a damaged package over the installed one", {File("1/data/pack.ipf", "not a package")}, "data/pack.ipf"),
    Refused("a question mark", {File("1/a?b.txt", "q")}),
    Refused("an asterisk", {File("1/ok.txt", "ok"), File("1/a*b.txt", "s")}),
    Refused("a zero byte", {File(std::string("1/a\0b.txt", 9), "z")}),
    Refused("a component of 256 bytes", {File("1/" + kLong, "l")}),
    Refused("a parent step", {File("1/../evil.txt", "e")}),
    Refused("a leading separator", {File("/abs.txt", "a")}),
    Refused("a leading backslash", {File("\\abs.txt", "a")}),
    Refused("a drive letter", {File("C:/x.txt", "c")}),
    Refused("a stream name", {File("1/a.txt:s", "c")}),
    Refused("a file, then an entry beneath it", {File("1/a", "a"), File("1/a/b.txt", "b")}),
    Refused("a file, then an entry beneath it in other case", {File("1/Data", "a"), File("1/dATA/x/y.txt", "b")}),
    Refused("a file, then a folder of its path", {File("1/a", "a"), Folder("1/A/")}),
    Refused("a folder, then a file of its path", {Folder("1/a/"), File("1/A", "a")}),
    Refused("a file where an earlier entry made a folder", {File("1/a/b.txt", "b"), File("1/a", "a")}),
    Lost("a name holding .arrange", {File("1/keep.txt", "k"), File("1/music/theme.arrange.ogg", "t")}, "keep.txt",
         "music/theme.arrange.ogg"),
    Lost("a name holding .source", {File("1/keep.txt", "k"), File("1/res.sourcemap", "s")}, "keep.txt",
         "res.sourcemap"),
    Lost("a name holding .backup", {File("1/keep.txt", "k"), File("1/Save.BACKUP", "b")}, "keep.txt", "Save.BACKUP"),
    Lost("a name holding .copying", {File("1/keep.txt", "k"), File("1/x.copying.dat", "c")}, "keep.txt",
         "x.copying.dat"),
    Applied("a folder name holding .backup", {File("1/old.backup/readme.txt", "r")}, "old.backup/readme.txt"),
};

using testsupport::Hex;

// Writes the entries with python's zipfile, names byte for byte.
const char* const kMakeArchive = R"(import sys, zipfile
class RawName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
    for line in open(sys.argv[1]):
        kind, name, data = line.split()
        info = RawName('entry')
        info.raw = bytes.fromhex(name)
        info.filename = info.raw.decode('latin-1')
        info.compress_type = zipfile.ZIP_DEFLATED
        if kind == 'D':
            info.external_attr = (0o40755 << 16) | 0x10
        else:
            info.external_attr = 0o644 << 16
        z.writestr(info, b'' if data == '-' else bytes.fromhex(data))
)";

std::string Configured(const std::string& key)
{
    const std::string xml = ReadFile(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml");
    const std::regex pattern("Key=\"" + key + "\"\\s+Value=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(xml, m, pattern) ? m[1].str() : std::string();
}

std::set<std::string> Listing(const std::string& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(entry.path().lexically_relative(root).generic_string());
    return names;
}

class Agreement : public ::testing::TestWithParam<Row> {
protected:
    // A game package holding one entry, made by vhpatch ipf pack.
    std::string Package(const std::string& text)
    {
        TempDir content;
        WriteFile(content / "entry.txt", text);
        const std::string package = m_dir / "made.ipf";
        const ProgramResult pack = RunProgram({VH_VHPATCH, "ipf", "pack", content.Path(), package}, "/", 30000);
        EXPECT_EQ(pack.exitCode, 0) << pack.err;
        const std::string bytes = ReadFile(package);
        fs::remove(package);
        return bytes;
    }

    void MakeArchive(const std::vector<Entry>& entries, const std::string& archive)
    {
        std::string lines;
        for (const Entry& entry : entries) {
            const std::string data = entry.data == Data::package ? Package(entry.text) : entry.text;
            lines += std::string(entry.folder ? "D " : "F ") + Hex(entry.name) + " " + (data.empty() ? "-" : Hex(data)) +
                     "\n";
        }
        WriteFile(m_dir / "entries.txt", lines);
        WriteFile(m_dir / "make.py", kMakeArchive);
        const ProgramResult made =
            RunProgram({"/usr/bin/python3", m_dir / "make.py", m_dir / "entries.txt", archive}, "/", 30000);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    TempDir m_dir;
};

TEST_P(Agreement, VerifyPassesExactlyWhatTheUpdaterApplies)
{
    const Row& row = GetParam();
    const std::string server = m_dir / "server";
    const std::string install = m_dir / "install";
    fs::create_directories(server);
    fs::create_directories(install);
    ASSERT_NO_FATAL_FAILURE(MakeArchive(row.entries, server + "/1.zip"));
    WriteFile(server + "/revisions_v2.txt", "1.zip\n");
    WriteFile(server + "/prepare_revision_v2.txt", "");

    // The installation at revision 0 with the same files, read in manual mode.
    ASSERT_TRUE(CopyExecutable(VH_UPDATER, install + "/vhupdater"));
    fs::copy_file(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml", install + "/updater.config.xml");
    WriteFile(install + "/updater.revision.txt", "0");
    for (const char* name : {"revisions_v2.txt", "prepare_revision_v2.txt", "1.zip"})
        fs::copy_file(server + "/" + name, install + "/" + name);
    if (!row.installedPackage.empty()) {
        fs::create_directories(fs::path(install + "/" + row.installedPackage).parent_path());
        WriteFile(install + "/" + row.installedPackage, Package("installed"));
    }
    const std::set<std::string> before = Listing(install);

    const std::vector<std::string> locale = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    const ProgramResult verify = RunProgram({VH_VHPATCH, "verify", server, "--quiet"}, "/", 60000, "/dev/null", locale);
    fs::create_directories(m_dir / "runtime");
    std::vector<std::string> env = locale;
    env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "runtime"));
    const ProgramResult updater = RunProgram({install + "/vhupdater", "--console", "manualy"}, "/", 60000, "/dev/null", env);
    ASSERT_FALSE(updater.timedOut);
    ASSERT_FALSE(verify.timedOut);

    const bool recorded = ReadFile(install + "/updater.revision.txt") == "1";
    const bool applied = updater.exitCode == 0 && recorded;
    const bool refused = updater.exitCode != 0 && !recorded &&
                         updater.err.find(" (987)") != std::string::npos;
    std::string report = std::string(row.what) + "\n--- vhpatch verify:\n" + verify.out + verify.err +
                         "\n--- vhupdater:\n" + updater.err;
    ASSERT_TRUE(applied || refused) << report;

    // What a file taken for a working copy comes to: the recovery of the
    // next start settles what the revision left.
    bool kept = true;
    if (applied && !row.lost.empty()) {
        const ProgramResult again =
            RunProgram({install + "/vhupdater", "--console", "manualy"}, "/", 60000, "/dev/null", env);
        report += "\n--- vhupdater again:\n" + again.err;
        ASSERT_FALSE(again.timedOut);
        EXPECT_EQ(again.exitCode, 0) << report;
        kept = fs::exists(install + "/" + row.lost);
        EXPECT_FALSE(kept) << report;
        EXPECT_NE(verify.out.find("PROBLEM: " + server + "/1.zip: entry \"1/" + row.lost + "\""), std::string::npos)
            << report;
    }
    EXPECT_EQ(verify.exitCode, applied && kept ? 0 : 1) << report;

    EXPECT_EQ(applied, row.applies) << report;
    if (!row.applies) {
        EXPECT_NE(updater.err.find(Configured("BadZipFileReDownLoad")), std::string::npos) << report;
        EXPECT_NE(verify.out.find("PROBLEM: "), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(install + "/1.zip")) << "the damaged archive is fetched again\n" << report;
    }
    if (!row.written.empty()) {
        EXPECT_TRUE(fs::exists(install + "/" + row.written)) << report;
    }
    if (!row.applies && row.installedPackage.empty()) {
        // Refused before anything was written: only the updater's own files
        // are new.
        for (const std::string& name : Listing(install))
            EXPECT_TRUE(before.count(name) != 0 || name.rfind("updater.", 0) == 0) << name << "\n" << report;
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Archives, Agreement, ::testing::ValuesIn(kRows), RowName);

} // namespace
