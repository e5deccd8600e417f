// vhpatch as the operator runs it, and what the updater makes of its output:
// trees built into revisions by the tool and applied by the updater's own
// list reader, extraction and package merge end equal to the new tree.
#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include "core/Installation.h"
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "settings/Revision.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/RunProgram.h"
#include "ui/UpdaterDlg.h"
#include "update/VolumeFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tooltest::Entries;
using tooltest::Get;
using tooltest::Put;
using testsupport::PatternBytes;

namespace {

struct ToolRun {
    int status = -1;
    std::string output; // standard output and error together
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the built tool; the status is the shell's $? of it.
ToolRun Tool(const testsupport::TempDir& dir, const std::vector<std::string>& args)
{
    std::string command = Quote(VH_VHPATCH);
    for (const std::string& arg : args) {
        command += ' ';
        command += Quote(arg);
    }
    const std::string out = dir / "tool.out";
    const std::string status = dir / "tool.status";
    command += " >" + Quote(out) + " 2>&1; echo $? >" + Quote(status);
    ToolRun run;
    if (std::system(command.c_str()) != 0)
        return run;
    run.status = std::atoi(Get(status).c_str());
    run.output = Get(out);
    return run;
}

struct Tree {
    std::map<std::string, std::string> files;
    std::map<std::string, Entries> packages;
};

void MakeTree(const std::string& root, const Tree& tree)
{
    fs::create_directories(root);
    for (const auto& [name, bytes] : tree.files)
        Put(root + "/" + name, bytes);
    for (const auto& [name, entries] : tree.packages)
        tooltest::MakePackage(root + "/" + name, entries);
}

// Three versions of a small game: changed, new and renamed files, packages
// with changed, new and re-cased entries, a package packed again with the
// same entries, a new package.
std::vector<Tree> GameVersions()
{
    Tree v1;
    v1.files = {{"readme.txt", "version 1"},
                {"data/a.txt", PatternBytes(5000, 1)},
                {"data/b.bin", PatternBytes(300000, 2)},
                {"release/vh.exe", "#!/bin/sh\nexit 0\n"}};
    v1.packages = {{"data/pack.ipf",
                    {{"x.xml", "<x v='1'/>"}, {"blob.bin", PatternBytes(250000, 3)}, {"Sub/y.txt", "y1"},
                     {"keep.dat", PatternBytes(10000, 4)}}},
                   {"gfx/tex.ipf", {{"t1", PatternBytes(100000, 5)}, {"t2", "t2"}}}};

    Tree v2 = v1;
    v2.files["readme.txt"] = "version 2, a longer text";
    v2.files["data/a.txt"] = PatternBytes(5000, 6);
    v2.files["data/new/c.bin"] = PatternBytes(120000, 7);
    v2.packages["data/pack.ipf"].erase("Sub/y.txt");
    v2.packages["data/pack.ipf"]["SUB/Y.TXT"] = "y2";
    v2.packages["data/pack.ipf"]["x.xml"] = "<x v='2'/>";
    v2.packages["data/pack.ipf"]["z/new.dat"] = PatternBytes(70000, 8);
    v2.packages["new.ipf"] = {{"n1", "n1"}, {"n2", PatternBytes(50000, 9)}};

    Tree v3 = v2;
    v3.files["readme.txt"] = "version 3";
    v3.packages["data/pack.ipf"]["blob.bin"] = PatternBytes(250000, 10);
    v3.packages["new.ipf"]["n1"] = "n1, second edition";
    v3.packages["gfx/tex.ipf"]["t3"] = PatternBytes(90000, 11);
    return {v1, v2, v3};
}

// The game's view of an installation, without the updater's own files.
std::map<std::string, std::string> GameFiles(const std::string& root)
{
    auto view = tooltest::GameView(root);
    for (const char* own : {"revisions_v2.txt", "prepare_revision_v2.txt", "updater.revision.txt", "updater.log",
                            "updater.download.txt"})
        view.erase(own);
    return view;
}

// "v1", "v2", ...: the released trees of the game.
std::string VersionFolder(std::size_t version)
{
    std::string name = std::to_string(version);
    name.insert(name.begin(), 'v');
    return name;
}

class VhpatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<Tree> versions = GameVersions();
        for (std::size_t i = 0; i < versions.size(); ++i)
            MakeTree(m_dir / VersionFolder(i + 1), versions[i]);
        // An empty folder the game expects from version 2 on.
        fs::create_directories(m_dir / "v2/screenshots");
        fs::create_directories(m_dir / "v3/screenshots");
    }

    ToolRun Build(int from, int to, std::uint32_t revision, const std::string& server, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"build", "--old", m_dir / ("v" + std::to_string(from)), "--new",
                                         m_dir / ("v" + std::to_string(to)), "--revision", std::to_string(revision),
                                         "--out", server};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(m_dir, args);
    }

    // The player's installation at version 1 with the updater and its
    // settings, pointed at the server's folder patch/; the game is started
    // directly, so the updater ends by itself.
    std::string MakeGame(const std::string& name, const testsupport::NginxServer& nginx)
    {
        const std::string game = m_dir / name;
        fs::copy(m_dir / "v1", game, fs::copy_options::recursive);
        fs::permissions(game + "/release/vh.exe", fs::perms::owner_all, fs::perm_options::add);
        EXPECT_TRUE(testsupport::CopyExecutable(VH_UPDATER, game + "/vhupdater"));
        std::string config = Get(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml");
        const std::string shipped = "http://127.0.0.1:8080/patch/";
        EXPECT_NE(config.find(shipped), std::string::npos);
        config.replace(config.find(shipped), shipped.size(), nginx.Url("patch/"));
        Put(game + "/updater.config.xml", config);
        Put(game + "/updater.option.xml", "<Option DirectlyRun=\"1\" WindowMode=\"0\"/>");
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all);
        return game;
    }

    // Runs the updater of the game to its end; its standard error.
    std::string RunUpdater(const std::string& game)
    {
        const testsupport::ProgramResult result = testsupport::RunProgram(
            {game + "/vhupdater", "--console"}, m_dir.Path(), 120000, "/dev/null",
            {"XDG_RUNTIME_DIR=" + (m_dir / "runtime"), "LC_ALL=C.UTF-8", "LANG=C.UTF-8", "DISPLAY=",
             "WAYLAND_DISPLAY="});
        EXPECT_FALSE(result.timedOut) << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.err;
    }

    testsupport::TempDir m_dir;
};

// Applies every revision the server lists, as the update run does once the
// volumes are downloaded: the updater's list reader, extraction, merge,
// settling of working copies and revision record.
void ApplyServer(const std::string& server, const std::string& install)
{
    platform::SetConsoleBoxes(true);
    SetInstallFolder(install + "/");
    ASSERT_TRUE(platform::SetCurrentDirectory(install));
    for (const char* key : {"Updating", "Extracting", "Merging", "Repairing", "PrefixError", "Fail"})
        SetConfigText(key, key);

    testsupport::RecordingSkin skin;
    platform::CMessageQueue queue;
    CUpdaterDlg dlg(skin, queue);
    fs::copy_file(server + "/revisions_v2.txt", install + "/revisions_v2.txt", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(dlg.ReadList("revisions_v2.txt", dlg.Engine().m_revisions));
    for (const PatchVolume& volume : dlg.Engine().m_revisions)
        fs::copy_file(server + "/" + VolumeFileName(volume), install + "/" + VolumeFileName(volume));

    for (const PatchVolume& volume : dlg.Engine().m_revisions) {
        SCOPED_TRACE(VolumeFileName(volume));
        ApplyResult result;
        ASSERT_TRUE(ApplyPatchArchive(dlg, volume, result)) << ApplyFailureNumber(result.code) << " " << result.message;
        ReleaseBackups();
        if (AnyWorkingFile(".arrange"))
            ArrangeWorkingFiles(dlg);
        if (volume.isLast)
            WriteRevision(static_cast<std::int32_t>(volume.revision));
        DeleteVolumesOf(dlg.Engine().m_revisions, static_cast<std::uint32_t>(ReadRevision()));
        platform::MSG message;
        while (queue.PeekMessage(message)) {
        }
    }
    platform::SetCurrentDirectory(VH_BINARY_DIR);
}

} // namespace

TEST_F(VhpatchTest, RevisionsAppliedByTheUpdaterEndEqualToTheNewTree)
{
    const std::string server = m_dir / "srv";
    ToolRun run = Build(1, 2, 101, server, {"--volume-size", "64k"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("101.z01"), std::string::npos) << run.output;
    // The coming revision is built ahead, then published.
    run = Build(2, 3, 102, server, {"--volume-size", "100k", "--prepare"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Get(server + "/revisions_v2.txt").find("102"), std::string::npos);
    EXPECT_NE(Get(server + "/prepare_revision_v2.txt").find("102.zip"), std::string::npos);
    run = Tool(m_dir, {"publish", server, "102"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Get(server + "/prepare_revision_v2.txt"), "");

    run = Tool(m_dir, {"verify", server});
    EXPECT_EQ(run.status, 0) << run.output;
    if (std::system("7z i >/dev/null 2>&1") == 0) {
        for (const char* archive : {"101.zip", "102.zip"})
            EXPECT_EQ(std::system(("cd " + Quote(server) + " && 7z t " + archive + " >/dev/null 2>&1").c_str()), 0)
                << archive;
    }

    const std::string install = m_dir / "install";
    fs::copy(m_dir / "v1", install, fs::copy_options::recursive);
    ApplyServer(server, install);
    EXPECT_EQ(ReadRevision(), 102);
    const auto expected = GameFiles(m_dir / "v3");
    EXPECT_EQ(expected.size(), 15u); // 5 files and 10 package entries
    EXPECT_EQ(GameFiles(install), expected);
    EXPECT_TRUE(fs::is_directory(install + "/screenshots"));
    // Every downloaded volume and working copy is gone.
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".z"), std::string::npos) << name;
        for (const char* suffix : {".source", ".backup", ".arrange", ".copying"})
            EXPECT_EQ(name.find(suffix), std::string::npos) << name;
    }
}

TEST_F(VhpatchTest, TheUpdaterFetchesAndAppliesRevisionsFromAPatchServer)
{
    // Revision 101 is published; 102 is coming, so updaters fetch it ahead.
    const std::string server = m_dir / "web/patch";
    ASSERT_EQ(Build(1, 2, 101, server, {"--volume-size", "64k", "--quiet"}).status, 0);
    ASSERT_EQ(Build(2, 3, 102, server, {"--volume-size", "64k", "--quiet", "--prepare"}).status, 0);
    ASSERT_TRUE(fs::exists(server + "/102.z02"));
    testsupport::NginxServer nginx(m_dir / "web");
    ASSERT_TRUE(nginx.Started());

    const std::string game = MakeGame("game", nginx);
    ASSERT_FALSE(HasFailure());

    auto runUpdater = [&] {
        const std::string log = RunUpdater(game);
        auto installed = GameFiles(game);
        for (const char* own : {"vhupdater", "updater.config.xml", "updater.option.xml"})
            installed.erase(own);
        for (auto it = installed.begin(); it != installed.end();)
            it = it->first.rfind("102.z", 0) == 0 ? installed.erase(it) : std::next(it);
        return std::make_pair(installed, log);
    };

    const auto [first, firstLog] = runUpdater();
    EXPECT_NE(Get(game + "/updater.revision.txt").find("101"), std::string::npos) << firstLog;
    EXPECT_EQ(first, GameFiles(m_dir / "v2")) << firstLog;
    EXPECT_TRUE(fs::exists(game + "/102.z01")) << "the coming revision was not fetched ahead\n" << firstLog;

    ASSERT_EQ(Tool(m_dir, {"publish", server, "102"}).status, 0);
    const auto [second, secondLog] = runUpdater();
    EXPECT_NE(Get(game + "/updater.revision.txt").find("102"), std::string::npos) << secondLog;
    EXPECT_EQ(second, GameFiles(m_dir / "v3")) << secondLog;
    EXPECT_TRUE(fs::is_directory(game + "/screenshots"));
    for (const auto& entry : fs::directory_iterator(game))
        EXPECT_EQ(entry.path().filename().string().find(".z"), std::string::npos) << entry.path();
    // The volume fetched ahead was only confirmed, not sent again.
    bool confirmed = false;
    for (const auto& request : nginx.AccessLog())
        if (request.request.find("/patch/102.z01 ") != std::string::npos && request.range != "-")
            confirmed = confirmed || request.status == 416;
    EXPECT_TRUE(confirmed);
}

TEST_F(VhpatchTest, ListsAsEditorsLeaveThemStillDeliverEveryRevisionOnce)
{
    const std::string server = m_dir / "web/patch";
    ASSERT_EQ(Build(1, 2, 101, server, {"--volume-size", "64k", "--quiet"}).status, 0);
    ASSERT_TRUE(fs::exists(server + "/101.z02"));
    const std::string list = Get(server + "/revisions_v2.txt");
    testsupport::NginxServer nginx(m_dir / "web");
    ASSERT_TRUE(nginx.Started());

    struct Case {
        const char* what;
        std::string revisions;
        std::string prepared;
    };
    const Case cases[] = {
        {"every line twice", list + list, ""},
        {"saved with a byte-order mark", "\xEF\xBB\xBF" + list, ""},
        {"an empty prepare list saved with a byte-order mark", list, "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(server + "/revisions_v2.txt", c.revisions);
        Put(server + "/prepare_revision_v2.txt", c.prepared);
        const std::size_t before = nginx.AccessLog().size();
        const std::string game = MakeGame(std::string("game-") + std::to_string(&c - cases), nginx);
        const std::string log = RunUpdater(game);
        EXPECT_NE(Get(game + "/updater.revision.txt").find("101"), std::string::npos) << log;
        auto installed = GameFiles(game);
        for (const char* own : {"vhupdater", "updater.config.xml", "updater.option.xml"})
            installed.erase(own);
        EXPECT_EQ(installed, GameFiles(m_dir / "v2")) << log;
        // Each volume was fetched once, and the revision applied once.
        std::map<std::string, int> requests;
        const auto access = nginx.AccessLog();
        for (std::size_t i = before; i < access.size(); ++i)
            if (access[i].request.find("/patch/101.z") != std::string::npos)
                ++requests[access[i].request];
        EXPECT_FALSE(requests.empty());
        for (const auto& [request, count] : requests)
            EXPECT_EQ(count, 1) << request;
        const std::string updaterLog = Get(game + "/updater.log");
        EXPECT_EQ(updaterLog.find("revision 101 recorded"), updaterLog.rfind("revision 101 recorded")) << updaterLog;
        EXPECT_NE(updaterLog.find("revision 101 recorded"), std::string::npos) << updaterLog;
    }
}

TEST_F(VhpatchTest, VerifyCatchesMissingAndDamagedVolumes)
{
    const std::string server = m_dir / "srv";
    ASSERT_EQ(Build(1, 2, 101, server, {"--volume-size", "64k", "--level", "0"}).status, 0);
    ASSERT_EQ(Tool(m_dir, {"verify", server}).status, 0);
    ASSERT_TRUE(fs::exists(server + "/101.z03"));

    struct Case {
        const char* what;
        void (*damage)(const std::string& copy);
        const char* named; // in the report
    };
    const Case cases[] = {
        {"missing middle volume", [](const std::string& s) { fs::remove(s + "/101.z02"); }, "101.z02"},
        {"missing last volume", [](const std::string& s) { fs::remove(s + "/101.zip"); }, "101.zip"},
        {"flipped byte in the data",
         [](const std::string& s) {
             std::string bytes = Get(s + "/101.z02");
             bytes[30000] = static_cast<char>(bytes[30000] ^ 0x20);
             Put(s + "/101.z02", bytes);
         },
         "CRC"},
        {"truncated volume",
         [](const std::string& s) { fs::resize_file(s + "/101.z01", fs::file_size(s + "/101.z01") - 5000); },
         "101"},
        {"cut end record",
         [](const std::string& s) { fs::resize_file(s + "/101.zip", fs::file_size(s + "/101.zip") - 10); },
         "101.zip"},
        {"list without the final volume", [](const std::string& s) { Put(s + "/revisions_v2.txt", "101.z01_03\n"); },
         "101.zip"},
        {"list with one volume too few", [](const std::string& s) { Put(s + "/revisions_v2.txt", "101.z01_02\n101.zip\n"); },
         "101.zip"},
        {"list the updater rejects", [](const std::string& s) { Put(s + "/revisions_v2.txt", "101.rar\n"); },
         "line 1"},
        {"list saved with a byte-order mark",
         [](const std::string& s) { Put(s + "/revisions_v2.txt", "\xEF\xBB\xBF" + Get(s + "/revisions_v2.txt")); },
         "byte-order mark"},
        {"prepare list saved with a byte-order mark",
         [](const std::string& s) { Put(s + "/prepare_revision_v2.txt", "\xEF\xBB\xBF"); }, "byte-order mark"},
        {"list with a revision below zero",
         [](const std::string& s) { Put(s + "/revisions_v2.txt", Get(s + "/revisions_v2.txt") + "-1.zip\n"); },
         "below zero"},
    };
    for (const Case& c : cases) {
        const std::string copy = m_dir / "copy";
        fs::remove_all(copy);
        fs::copy(server, copy, fs::copy_options::recursive);
        c.damage(copy);
        const ToolRun run = Tool(m_dir, {"verify", copy, "--quiet"});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.named), std::string::npos) << c.what << "\n" << run.output;
    }
}

TEST_F(VhpatchTest, VerifyWarnsOfASelfPatchHandover)
{
    const std::string server = m_dir / "srv";
    Put(m_dir / "v2/release/patch/patch.ini", "[SelfPatch]\nRun=1\n");
    Put(m_dir / "v3/release/patch/patch.ini", "[SelfPatch]\nRun=0\n");
    ASSERT_EQ(Build(1, 2, 101, server, {"--quiet"}).status, 0);
    ToolRun run = Tool(m_dir, {"verify", server, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("WARNING: " + server + "/101.zip: revision 101 ships release/patch/patch.ini with "
                              "[SelfPatch] Run=1"),
              std::string::npos)
        << run.output;
    ASSERT_EQ(Build(2, 3, 102, server, {"--quiet"}).status, 0);
    run = Tool(m_dir, {"verify", server, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("revision 102 ships release/patch/patch.ini with [SelfPatch] Run=0"), std::string::npos)
        << run.output;
}

TEST_F(VhpatchTest, ProgressInALogIsOneLinePerStep)
{
    // The tool's output goes to a file here, as into an operator's log.
    const ToolRun run = Build(1, 2, 101, m_dir / "srv", {"--volume-size", "64k"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    for (const char* step : {"writing revision 101: ", "writing volumes: ", "checking: "}) {
        const std::size_t at = run.output.find(step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << run.output;
        EXPECT_EQ(run.output.find(step, at + 1), std::string::npos) << step << "\n" << run.output;
        EXPECT_EQ(run.output.compare(run.output.find('\n', at) - 6, 6, "(100%)"), 0) << step << "\n" << run.output;
    }
}

TEST_F(VhpatchTest, ProgressInALogStaysOneLinePerStepBesideATerminal)
{
    // Standard output on a terminal and standard error, where progress
    // goes, into the operator's log: the log still gets whole lines.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    std::string tool = Quote(VH_VHPATCH) + " build --old " + Quote(m_dir / "v1") + " --new " + Quote(m_dir / "v2") +
                       " --revision 101 --out " + Quote(m_dir / "srv") + " --volume-size 64k 2>" +
                       Quote(m_dir / "progress.log");
    const std::string command = "script -qec " + Quote(tool) + " /dev/null >/dev/null </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string log = Get(m_dir / "progress.log");
    EXPECT_NE(log.find("writing volumes: "), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

TEST_F(VhpatchTest, AOneNumberedVolumeRevisionIsNeverMade)
{
    // v1 -> v2 stored comes to about 420 KiB: sizes from a third to all of it.
    for (const char* size : {"150k", "220k", "300k", "400k", "2m"}) {
        SCOPED_TRACE(size);
        const std::string server = m_dir / (std::string("srv-") + size);
        const ToolRun run = Build(1, 2, 1234, server, {"--volume-size", size, "--level", "0", "--quiet"});
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string list = Get(server + "/revisions_v2.txt");
        const bool split = fs::exists(server + "/1234.z01");
        EXPECT_EQ(fs::exists(server + "/1234.z02"), split) << list;
        EXPECT_EQ(list, split ? list : "1234.zip\n");
        std::vector<PatchVolume> volumes;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = list.find('\n', at);
            ASSERT_TRUE(CUpdaterDlg::ParseListLine(0, list.substr(at, end - at), volumes)) << list;
            at = end + 1;
        }
        for (const PatchVolume& volume : volumes)
            EXPECT_TRUE(fs::exists(server + "/" + VolumeFileName(volume))) << VolumeFileName(volume);
        EXPECT_EQ(Tool(m_dir, {"verify", server, "--quiet"}).status, 0);
    }
}

TEST_F(VhpatchTest, PreparedRevisionsAreListedAndWithdrawn)
{
    const std::string server = m_dir / "srv";
    ASSERT_EQ(Build(1, 2, 101, server).status, 0);
    ASSERT_EQ(Build(2, 3, 102, server, {"--prepare", "--volume-size", "64k"}).status, 0);
    const std::string prepared = Get(server + "/prepare_revision_v2.txt");
    EXPECT_NE(prepared.find("102.z01_"), std::string::npos) << prepared;

    ASSERT_EQ(Tool(m_dir, {"prepare", server}).status, 0);
    EXPECT_EQ(Get(server + "/prepare_revision_v2.txt"), "");
    ASSERT_EQ(Tool(m_dir, {"prepare", server, "102"}).status, 0);
    EXPECT_EQ(Get(server + "/prepare_revision_v2.txt"), prepared);
    // Not built, or not above the published revision: refused, list kept.
    EXPECT_EQ(Tool(m_dir, {"prepare", server, "103"}).status, 1);
    EXPECT_EQ(Tool(m_dir, {"prepare", server, "101"}).status, 1);
    EXPECT_EQ(Get(server + "/prepare_revision_v2.txt"), prepared);
    EXPECT_EQ(Tool(m_dir, {"verify", server, "--quiet"}).status, 0);
}

TEST_F(VhpatchTest, PackagesListExtractAndPack)
{
    const std::string package = m_dir / "v2/data/pack.ipf";
    ToolRun run = Tool(m_dir, {"ipf", "list", package});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("SUB/Y.TXT"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("z/new.dat"), std::string::npos) << run.output;

    const std::string out = m_dir / "out";
    ASSERT_EQ(Tool(m_dir, {"ipf", "extract", package, out}).status, 0);
    EXPECT_EQ(Get(out + "/z/new.dat"), PatternBytes(70000, 8));
    EXPECT_EQ(Get(out + "/SUB/Y.TXT"), "y2");

    const std::string repacked = m_dir / "repacked.ipf";
    ASSERT_EQ(Tool(m_dir, {"ipf", "pack", out, repacked}).status, 0);
    EXPECT_EQ(tooltest::ReadPackage(repacked), tooltest::ReadPackage(package));

    // Only the named entries (any case); an unknown name is an error.
    const std::string some = m_dir / "some";
    ASSERT_EQ(Tool(m_dir, {"ipf", "extract", package, some, "X.XML"}).status, 0);
    EXPECT_EQ(Get(some + "/x.xml"), "<x v='2'/>");
    EXPECT_FALSE(fs::exists(some + "/blob.bin"));
    EXPECT_EQ(Tool(m_dir, {"ipf", "extract", package, some, "nothing.here"}).status, 1);

    // A hostile package cannot write outside the folder.
    const std::string hostile = m_dir / "hostile.ipf";
    tooltest::MakePackage(hostile, {{"../escaped.txt", "x"}});
    const std::string target = m_dir / "target";
    run = Tool(m_dir, {"ipf", "extract", hostile, target});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(fs::exists(m_dir / "escaped.txt"));
    EXPECT_NE(run.output.find("entry \"../escaped.txt\" has an unsafe name"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
}

TEST_F(VhpatchTest, ADamagedEntryIsNeverLeftExtracted)
{
    // A stored archive by Info-ZIP, one byte of an entry's data flipped.
    const std::string source = m_dir / "zipped";
    Put(source + "/a.txt", "first entry");
    Put(source + "/big.bin", PatternBytes(200000, 12));
    const std::string archive = m_dir / "damaged.zip";
    ASSERT_EQ(std::system(("cd " + Quote(source) + " && zip -q -0 -X " + Quote(archive) + " a.txt big.bin").c_str()), 0);
    std::string bytes = Get(archive);
    const std::size_t data = bytes.find(PatternBytes(200000, 12).substr(0, 64));
    ASSERT_NE(data, std::string::npos);
    bytes[data + 100000] = static_cast<char>(bytes[data + 100000] ^ 0x01);
    Put(archive, bytes);

    const std::string out = m_dir / "out";
    Put(out + "/big.bin", "the operator's own file");
    const ToolRun run = Tool(m_dir, {"ipf", "extract", archive, out, "--plain"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("entry \"big.bin\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("CRC-32 mismatch"), std::string::npos) << run.output;
    EXPECT_EQ(Get(out + "/a.txt"), "first entry");
    EXPECT_EQ(Get(out + "/big.bin"), "the operator's own file");
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".copying"), std::string::npos) << entry.path();
}

TEST_F(VhpatchTest, EveryCommandExplainsItself)
{
    for (const char* command : {"build", "prepare", "publish", "verify", "ipf", "keygen", "sign"}) {
        const ToolRun run = Tool(m_dir, {command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.output.find(std::string("usage: vhpatch ") + command), std::string::npos) << run.output;
    }
    ToolRun run = Tool(m_dir, {"build", "--old", "x", "--bogus"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("--bogus"), std::string::npos) << run.output;
    run = Tool(m_dir, {"build", "--old", m_dir / "v1", "--new", m_dir / "v2", "--revision", "5", "--out",
                       m_dir / "s", "--volume-size", "1000"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("64k"), std::string::npos) << run.output;
    EXPECT_EQ(Tool(m_dir, {"frobnicate"}).status, 2);
}

namespace {

// Runs script with bash (the openssl checks below feed a key through a
// process substitution); true when it ends with status 0.
bool Bash(const std::string& script)
{
    return std::system(("bash -c " + Quote(script) + " >/dev/null 2>&1").c_str()) == 0;
}

// The SHA-256 of a file in hex, as sha256sum finds it.
std::string Sha256Sum(const testsupport::TempDir& dir, const std::string& path)
{
    const std::string out = dir / "sha256.out";
    if (std::system(("sha256sum " + Quote(path) + " >" + Quote(out)).c_str()) != 0)
        return {};
    return Get(out).substr(0, 64);
}

// The server folder of the tests below holds revision 101 published and 102
// coming, both split and signed with the fixture's key.
class SignedServerTest : public VhpatchTest {
protected:
    void SetUp() override
    {
        VhpatchTest::SetUp();
        const ToolRun run = Tool(m_dir, {"keygen", "--out", m_keys});
        ASSERT_EQ(run.status, 0) << run.output;
    }

    void MakeSignedServer()
    {
        ToolRun run = Build(1, 2, 101, m_server, {"--volume-size", "64k", "--quiet", "--key", Key()});
        ASSERT_EQ(run.status, 0) << run.output;
        run = Build(2, 3, 102, m_server, {"--volume-size", "64k", "--quiet", "--prepare", "--key", Key()});
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(fs::exists(m_server + "/102.z02"));
    }

    std::string Key() const { return m_keys + "/vhpatch.key"; }
    std::string Pub() const { return m_keys + "/vhpatch.pub"; }
    ToolRun Verify(const std::string& server) { return Tool(m_dir, {"verify", server, "--quiet", "--key", Pub()}); }

    const std::string m_keys = m_dir / "keys";
    const std::string m_server = m_dir / "srv";
};

} // namespace

TEST_F(VhpatchTest, KeygenWritesAKeyOnlyItsOwnerReadsAndAPublicKeyOpensslReads)
{
    const std::string keys = m_dir / "keys";
    ToolRun run = Tool(m_dir, {"keygen", "--out", keys});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string key = keys + "/vhpatch.key";
    const std::string pub = keys + "/vhpatch.pub";
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string line = Get(pub);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    const std::string value = line.substr(0, line.size() - 1);
    EXPECT_NE(run.output.find("<String Key=\"PublicKey\" Value=\"" + value + "\"/>"), std::string::npos) << run.output;

    // openssl reads both files, as a P-256 key pair whose public half is
    // the line of vhpatch.pub.
    EXPECT_TRUE(Bash("openssl pkey -in " + Quote(key) + " -noout -text | grep -q 'NIST CURVE: P-256'"));
    EXPECT_TRUE(Bash("base64 -d " + Quote(pub) + " | openssl pkey -pubin -inform DER -noout"));
    const std::string derived = m_dir / "derived.pub";
    ASSERT_TRUE(Bash("openssl pkey -in " + Quote(key) + " -pubout -outform DER | base64 -w0 >" + Quote(derived)));
    EXPECT_EQ(Get(derived), value);

    // An existing key is never replaced, nor a public key beside none.
    const std::string pem = Get(key);
    run = Tool(m_dir, {"keygen", "--out", keys});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(key + ": exists already"), std::string::npos) << run.output;
    EXPECT_EQ(Get(key), pem);
    EXPECT_EQ(Get(pub), line);
    const std::string other = m_dir / "other";
    Put(other + "/vhpatch.pub", "the operator's own\n");
    run = Tool(m_dir, {"keygen", "--out", other});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(other + "/vhpatch.pub: exists already"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(other + "/vhpatch.key"));
    EXPECT_EQ(Get(other + "/vhpatch.pub"), "the operator's own\n");
}

TEST_F(SignedServerTest, ASignedFolderPassesVerifyAndTheOpensslTool)
{
    const ToolRun built = Build(1, 2, 101, m_server, {"--volume-size", "64k", "--quiet", "--key", Key()});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("signed: manifest_v2.txt serial 1, expires "), std::string::npos) << built.output;

    // Both lists and every volume, with the sizes and SHA-256 the system's
    // own tools find.
    const std::string manifest = Get(m_server + "/manifest_v2.txt");
    EXPECT_EQ(manifest.rfind("Varnholt patch manifest 1\nserial 1\nexpires ", 0), 0u) << manifest;
    std::vector<std::string> names = {"revisions_v2.txt", "prepare_revision_v2.txt"};
    for (const auto& entry : fs::directory_iterator(m_server))
        if (entry.path().filename().string().rfind("101.z", 0) == 0)
            names.push_back(entry.path().filename().string());
    EXPECT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        const std::string path = m_server + "/" + name;
        const std::string line =
            "\nfile " + name + " " + std::to_string(fs::file_size(path)) + " " + Sha256Sum(m_dir, path) + "\n";
        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
    }
    std::size_t lines = 0;
    for (std::size_t at = manifest.find("\nfile "); at != std::string::npos; at = manifest.find("\nfile ", at + 1))
        ++lines;
    EXPECT_EQ(lines, names.size()) << manifest;

    ToolRun run = Verify(m_server);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signature: good, serial 1, expires "), std::string::npos) << run.output;
    run = Tool(m_dir, {"verify", m_server, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the signature was not checked"), std::string::npos) << run.output;

    // The operator's check by hand, as the README gives it; it refuses a
    // manifest changed by one byte. (bash and the openssl tool: this suite
    // runs in the Linux build only.)
    const std::string check = "openssl dgst -sha256 -verify <(base64 -d " + Quote(Pub()) +
                              " | openssl pkey -pubin -inform DER) -signature manifest_v2.sig ";
    EXPECT_TRUE(Bash("cd " + Quote(m_server) + " && " + check + "manifest_v2.txt"));
    Put(m_server + "/changed.txt", manifest + "\n");
    EXPECT_FALSE(Bash("cd " + Quote(m_server) + " && " + check + "changed.txt"));

    // A key pair the openssl program made serves as well.
    const std::string key = m_dir / "openssl.key";
    const std::string pub = m_dir / "openssl.pub";
    ASSERT_TRUE(Bash("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Quote(key) +
                     " && openssl pkey -in " + Quote(key) + " -pubout -outform DER | base64 -w0 >" + Quote(pub)));
    run = Tool(m_dir, {"sign", m_server, "--key", key, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signed: manifest_v2.txt serial 2, "), std::string::npos) << run.output;
    run = Tool(m_dir, {"verify", m_server, "--quiet", "--key", pub});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signature: good, serial 2, "), std::string::npos) << run.output;
    EXPECT_EQ(Verify(m_server).status, 1);
}

TEST_F(SignedServerTest, VerifyNamesWhatBreaksTheSignedFolder)
{
    MakeSignedServer();
    ASSERT_FALSE(HasFatalFailure());
    ToolRun run = Verify(m_server);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string other = m_dir / "other";
    ASSERT_EQ(Tool(m_dir, {"keygen", "--out", other}).status, 0);

    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> change;
        std::string named; // in the report
    };
    const auto flip = [](const std::string& path, std::size_t at) {
        std::string bytes = Get(path);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        Put(path, bytes);
    };
    const Case cases[] = {
        {"a volume changed after signing", [&](const std::string& c) { flip(c + "/101.z02", 20000); },
         "101.z02: does not match its SHA-256 in manifest_v2.txt"},
        {"a coming revision's volume cut short",
         [](const std::string& c) { fs::resize_file(c + "/102.z01", fs::file_size(c + "/102.z01") - 100); },
         "102.z01: has "},
        {"a list changed after signing",
         [](const std::string& c) { Put(c + "/revisions_v2.txt", Get(c + "/revisions_v2.txt") + "101.zip\n"); },
         "revisions_v2.txt: has "},
        {"a revision built without the key",
         [&](const std::string& c) { ASSERT_EQ(Build(1, 3, 103, c, {"--quiet"}).status, 0); },
         "103.zip: is not named in manifest_v2.txt"},
        {"the manifest signed by another key",
         [&](const std::string& c) {
             ASSERT_EQ(Tool(m_dir, {"sign", c, "--key", other + "/vhpatch.key", "--quiet"}).status, 0);
         },
         "manifest_v2.sig: is not the signature of manifest_v2.txt under the key given"},
        {"the manifest changed after signing",
         [](const std::string& c) {
             std::string text = Get(c + "/manifest_v2.txt");
             text.replace(text.find("\nserial 2\n"), 10, "\nserial 9\n");
             Put(c + "/manifest_v2.txt", text);
         },
         "manifest_v2.sig: is not the signature of manifest_v2.txt"},
        {"no signature", [](const std::string& c) { fs::remove(c + "/manifest_v2.sig"); },
         "manifest_v2.sig: does not exist"},
        {"a damaged signature", [](const std::string& c) { Put(c + "/manifest_v2.sig", "0\x03\x02\x01\x01"); },
         "manifest_v2.sig: is not a signature"},
        {"no manifest",
         [](const std::string& c) {
             fs::remove(c + "/manifest_v2.txt");
             fs::remove(c + "/manifest_v2.sig");
         },
         "manifest_v2.txt: does not exist"},
        {"an expired manifest, signed by the key with the openssl tool",
         [&](const std::string& c) {
             std::string text = Get(c + "/manifest_v2.txt");
             const std::size_t at = text.find("\nexpires ") + 9;
             text.replace(at, text.find('\n', at) - at, "2020-01-01T00:00:00Z");
             Put(c + "/manifest_v2.txt", text);
             ASSERT_TRUE(Bash("cd " + Quote(c) + " && openssl dgst -sha256 -sign " + Quote(Key()) +
                              " -out manifest_v2.sig manifest_v2.txt"));
         },
         "manifest_v2.txt: expired at 2020-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = m_dir / "copy";
        fs::remove_all(copy);
        fs::copy(m_server, copy, fs::copy_options::recursive);
        c.change(copy);
        run = Verify(copy);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(copy + "/" + c.named), std::string::npos) << run.output;
    }
}

TEST_F(SignedServerTest, EverySigningRaisesTheSerialAndNothingLowersIt)
{
    MakeSignedServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string manifestPath = m_server + "/manifest_v2.txt";
    const std::string signaturePath = m_server + "/manifest_v2.sig";
    EXPECT_NE(Get(manifestPath).find("\nserial 2\n"), std::string::npos);
    ToolRun run = Tool(m_dir, {"publish", m_server, "102", "--key", Key()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signed: manifest_v2.txt serial 3, "), std::string::npos) << run.output;
    run = Tool(m_dir, {"prepare", m_server, "--key", Key(), "--expires-in", "3"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signed: manifest_v2.txt serial 4, "), std::string::npos) << run.output;
    run = Verify(m_server);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("WARNING: " + manifestPath + ": expires at "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("in less than 7 days"), std::string::npos) << run.output;

    // Refused before anything is written.
    const std::string manifest = Get(manifestPath);
    const std::string signature = Get(signaturePath);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {"the serial signed last", {"sign", m_server, "--key", Key(), "--serial", "4"}, "at least 5, not 4"},
        {"a lower serial", {"sign", m_server, "--key", Key(), "--serial", "1"}, "at least 5, not 1"},
        {"the public key to sign with", {"sign", m_server, "--key", Pub()}, "is a public key"},
        {"the private key to verify with", {"verify", m_server, "--key", Key()}, "is a private key"},
        {"an expiry passed", {"sign", m_server, "--key", Key(), "--expires", "2020-01-01T00:00:00Z"}, "has passed"},
        {"a day that does not exist", {"sign", m_server, "--key", Key(), "--expires", "2030-02-30T00:00:00Z"},
         "is not a time"},
        {"no days", {"sign", m_server, "--key", Key(), "--expires-in", "0"}, "--expires-in"},
        {"two expiries", {"sign", m_server, "--key", Key(), "--expires-in", "5", "--expires", "2030-01-01T00:00:00Z"},
         "not both"},
        {"an expiry without a key", {"prepare", m_server, "--expires-in", "5"}, "--key FILE"},
        {"sign without a key", {"sign", m_server}, "--key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run = Tool(m_dir, c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
        EXPECT_EQ(Get(manifestPath), manifest);
        EXPECT_EQ(Get(signaturePath), signature);
    }
    // A listed volume that is missing is named, and nothing is signed.
    fs::rename(m_server + "/102.z02", m_dir / "102.z02");
    run = Tool(m_dir, {"sign", m_server, "--key", Key()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(m_server + "/102.z02: is listed in revisions_v2.txt but does not exist"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Get(manifestPath), manifest);
    fs::rename(m_dir / "102.z02", m_server + "/102.z02");

    // A higher serial is taken, and the next signing goes on from it.
    run = Tool(m_dir, {"sign", m_server, "--key", Key(), "--serial", "10"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signed: manifest_v2.txt serial 10, "), std::string::npos) << run.output;
    run = Tool(m_dir, {"sign", m_server, "--key", Key(), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("signed: manifest_v2.txt serial 11, "), std::string::npos) << run.output;
    run = Verify(m_server);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
}
