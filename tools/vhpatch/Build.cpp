#include "tools/vhpatch/Build.h"

#include "tools/vhpatch/Archive.h"
#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ServerFolder.h"
#include "tools/vhpatch/SplitChoice.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/TreeDiff.h"
#include "tools/vhpatch/WorkingNames.h"
#include "tools/vhpatch/ZipErrors.h"

#include "format/EntryName.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace vhpatch {

namespace {

// The archive format the updater reads has 32-bit sizes and offsets; keep
// clear of the limit, since deflate may grow incompressible data a little.
constexpr std::uint64_t kMaxArchiveBytes = 0xFFFFFFFFull - (64ull << 20);
constexpr std::size_t kMaxEntries = 65535;

void CheckListsAllow(const BuildOptions& options, const CRevisionList& published, const CRevisionList& prepared)
{
    const std::string server = options.serverFolder;
    const std::uint32_t highest = published.HighestRevision();
    if (options.revision <= highest)
        Fail(server + "/" + kRevisionListName, "lists revision " + std::to_string(highest) + " already; revision " +
                                                   std::to_string(options.revision) + " must be above it");
    if (prepared.Lists(options.revision))
        Fail(server + "/" + kPrepareListName, "lists revision " + std::to_string(options.revision) +
                                                  " already as a coming revision (see vhpatch publish)");
    const std::vector<PatchVolume> onDisk = VolumesOnDisk(server, options.revision);
    if (!onDisk.empty())
        Fail(server + "/" + VolumeFileName(onDisk.front()),
             "exists already; remove the old volumes of revision " + std::to_string(options.revision) + " first");
}

// A server folder inside a tree would be compared, and packed, as game files.
void CheckOutsideTrees(const BuildOptions& options)
{
    auto canonical = [](const std::string& path, std::error_code& error) {
        fs::path result = fs::weakly_canonical(FsPath(path), error);
        return result.has_filename() ? result : result.parent_path();
    };
    std::error_code error;
    const fs::path server = canonical(options.serverFolder, error);
    for (const std::string& tree : {options.oldTree, options.newTree}) {
        const fs::path root = canonical(tree, error);
        if (error)
            continue; // the tree's own check names it
        if (std::mismatch(root.begin(), root.end(), server.begin(), server.end()).first == root.end())
            Fail(options.serverFolder, "lies inside the tree " + tree + "; choose a server folder outside both trees");
    }
}

void CheckSizes(const TreeDifference& difference)
{
    if (difference.changes.size() > kMaxEntries)
        Fail({}, "the revision would hold " + std::to_string(difference.changes.size()) + " files; an archive holds at most " +
                     std::to_string(kMaxEntries));
    std::uint64_t total = 0;
    for (const TreeChange& change : difference.changes) {
        const std::uint64_t bytes = change.kind == TreeChange::packageEntries ? change.delta.bytes : change.file.size;
        if (bytes > kMaxArchiveBytes)
            Fail(change.file.path, "is too large for a patch archive (4 GiB at most)");
        total += bytes + 2 * (46 + change.file.relative.size() + 16);
    }
    if (total > kMaxArchiveBytes)
        Fail({}, "the revision holds " + std::to_string(total >> 20) +
                     " MiB; a patch archive holds at most 4 GiB; split it into two revisions");
}

// The archive's entry names, checked with the updater's rules before
// anything is written: one name it refuses makes it refuse the revision.
void CheckEntryNames(const BuildOptions& options, const TreeDifference& difference)
{
    const std::string folder = std::to_string(options.revision);
    CEntryPlan plan(folder);
    std::string path;
    for (const TreeChange& change : difference.changes) {
        const bool isFolder = change.kind == TreeChange::folder;
        const std::string name = folder + "/" + change.file.relative + (isFolder ? "/" : "");
        if (!plan.Add(name, isFolder, path))
            Fail(options.newTree + "/" + change.file.relative, "the updater refuses the entry name \"" + name +
                                                                   "\": it " + EntryFaultText(plan.Fault()) +
                                                                   "; rename it");
        // Delivered, such a file would not stay.
        if (const WorkingName* working = isFolder ? nullptr : WorkingNameOf(path))
            Fail(options.newTree + "/" + change.file.relative,
                 std::string("the name holds \"") + working->text +
                     "\", which marks the updater's working copies: the updater " + working->fate +
                     "; rename it");
    }
}

int LevelFor(const TreeChange& change, int level)
{
    // Package data is encrypted and does not compress.
    return IsPackagePath(change.file.relative) ? 0 : level;
}

void WriteArchive(const BuildOptions& options, const TreeDifference& difference, CStaging& staging,
                  const std::string& archivePath, BuildResult& result)
{
    std::uint64_t total = 0;
    for (const TreeChange& change : difference.changes)
        total += change.kind == TreeChange::packageEntries ? change.delta.bytes : change.file.size;
    const std::string folder = std::to_string(options.revision) + "/";

    CArchiveWriter archive(archivePath, false);
    CProgress progress("writing revision " + std::to_string(options.revision), total, true);
    int packages = 0;
    for (const TreeChange& change : difference.changes) {
        if (change.kind == TreeChange::folder) {
            archive.AddFolder(folder + change.file.relative);
            ++result.folders;
            continue;
        }
        std::string source = change.file.path;
        if (change.kind == TreeChange::packageEntries) {
            source = staging.File("package-" + std::to_string(++packages) + ".ipf");
            WriteSourcePackage(change.file.path, change.delta.entries, source);
            result.packageEntries += change.delta.entries.size();
        }
        archive.AddFile(folder + change.file.relative, source, LevelFor(change, options.level),
                        [&progress](std::uint64_t bytes) { progress.Advance(bytes); });
        if (change.kind == TreeChange::packageEntries)
            fs::remove(FsPath(source));
        ++result.files;
    }
    archive.Close();
    progress.Finish();
}

// Cuts the archive into the plan's volumes in the staging folder (moves it
// there as base.zip when it is not split); the numbered volume count.
std::uint32_t WriteVolumes(const std::string& archivePath, const ZipLayout& layout, const ZipSplitPlan& plan,
                           CStaging& staging, const std::string& base)
{
    CProgress progress("writing volumes", layout.fileSize, true);
    std::uint32_t numbered = 0;
    if (plan.volumeSize == 0) {
        std::error_code error;
        fs::rename(FsPath(archivePath), FsPath(staging.File(base + ".zip")), error);
        if (error)
            Fail(staging.File(base + ".zip"), "cannot be made from " + archivePath + ": " + error.message());
        progress.Advance(layout.fileSize);
    } else {
        try {
            numbered = WriteZipSplit(archivePath, layout, plan, staging.Path(), base,
                                     [&progress](std::uint64_t bytes) { progress.Advance(bytes); });
        } catch (...) {
            RethrowAsToolError(archivePath);
        }
    }
    progress.Finish();
    return numbered;
}

// Reads the volumes back as the updater will: every entry, every CRC-32.
void CheckVolumes(const std::string& lastVolume, const TreeDifference& difference, std::uint32_t revision)
{
    CArchiveReader archive(lastVolume, false);
    if (archive.Count() != static_cast<int>(difference.changes.size()))
        Fail(lastVolume, "holds " + std::to_string(archive.Count()) + " entries instead of " +
                             std::to_string(difference.changes.size()));
    std::uint64_t total = 0;
    for (int i = 0; i < archive.Count(); ++i)
        total += archive.Header(i).m_uncompressedSize;
    CProgress progress("checking", total, true);
    const std::string folder = std::to_string(revision) + "/";
    for (int i = 0; i < archive.Count(); ++i) {
        const TreeChange& change = difference.changes[static_cast<std::size_t>(i)];
        const std::string expected = folder + change.file.relative + (change.kind == TreeChange::folder ? "/" : "");
        if (archive.Header(i).m_name != expected)
            Fail(lastVolume, "entry " + std::to_string(i) + " is \"" + archive.Header(i).m_name + "\", not the file expected");
        archive.Read(i, [&progress](const unsigned char*, std::size_t size) { progress.Advance(size); });
    }
    progress.Finish();
}

} // namespace

BuildResult BuildRevision(const BuildOptions& options)
{
    if (options.revision == 0 || options.revision > kMaxRevision)
        Fail({}, "revision " + std::to_string(options.revision) + " is out of range");
    if (options.volumeSize != 0 && options.volumeSize < kMinVolumeSize)
        Fail({}, "the volume size must be at least 64k");
    CheckOutsideTrees(options);
    std::error_code error;
    fs::create_directories(FsPath(options.serverFolder), error);
    if (error)
        Fail(options.serverFolder, "cannot be created: " + error.message());

    const std::string server = options.serverFolder;
    const CServerLock lock(server);
    const CRevisionList published = CRevisionList::Load(server + "/" + kRevisionListName);
    const CRevisionList prepared = CRevisionList::Load(server + "/" + kPrepareListName);
    for (const CRevisionList* list : {&published, &prepared})
        for (const std::string& warning : list->Warnings())
            Warn(warning);
    CheckListsAllow(options, published, prepared);

    const TreeDifference difference = CompareTrees(options.oldTree, options.newTree);
    for (const std::string& note : difference.notes)
        Note(note);
    if (difference.changes.empty())
        Fail(options.newTree, "no file differs from " + options.oldTree + "; there is nothing to deliver");
    CheckSizes(difference);
    CheckEntryNames(options, difference);

    BuildResult result;
    result.removedFiles = difference.removedFiles;
    result.removedEntries = difference.removedEntries;

    CStaging staging(server);
    const std::string archivePath = staging.File("archive.zip");
    WriteArchive(options, difference, staging, archivePath, result);

    ZipLayout layout;
    try {
        layout = ReadZipLayout(archivePath);
    } catch (...) {
        RethrowAsToolError(archivePath);
    }
    const ZipSplitPlan plan = ChooseSplit(layout, options.volumeSize, options.revision);
    const std::string base = std::to_string(options.revision);
    const std::uint32_t numbered = WriteVolumes(archivePath, layout, plan, staging, base);
    fs::remove(FsPath(archivePath), error);
    CheckVolumes(staging.File(base + ".zip"), difference, options.revision);

    result.lines = ListLines(options.revision, numbered);
    for (std::uint32_t part = 1; part <= numbered; ++part)
        result.volumes.push_back(VolumeFileName({false, options.revision, part}));
    result.volumes.push_back(VolumeFileName({true, options.revision, 0}));

    // Volumes first, the list last: a list never names a missing volume.
    staging.Publish(result.volumes);
    try {
        const CRevisionList& list = options.prepare ? prepared : published;
        staging.ReplaceFile(options.prepare ? kPrepareListName : kRevisionListName, list.AppendedText(result.lines));
        // Updaters stop when either list cannot be downloaded, so both
        // exist, if need be empty.
        for (const char* name : {kRevisionListName, kPrepareListName})
            if (!fs::exists(FsPath(server + "/" + name), error))
                staging.ReplaceFile(name, {});
    } catch (...) {
        staging.Unpublish();
        throw;
    }
    if (options.signing)
        result.signature = SignAfterChange(server, *options.signing);
    return result;
}

int BuildCommand(const std::vector<std::string>& args)
{
    std::set<std::string> valueOptions = SigningValueOptions();
    valueOptions.insert({"old", "new", "revision", "out", "volume-size", "level"});
    const CArguments arguments(args, valueOptions, {"prepare", "quiet"});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch build --old DIR --new DIR --revision R --out SERVERDIR\n"
            "                     [--volume-size SIZE] [--level N] [--prepare] [--quiet]\n"
            "                     [--key FILE [--expires-in DAYS | --expires TIME]]\n"
            "\n"
            "Compares two trees of the game and writes revision R's archive into the\n"
            "server folder: every new or changed file under the folder R/; for each\n"
            "package (.ipf) of the old tree, a package of only its new and changed\n"
            "entries, which the updater merges; new packages whole.\n"
            "\n"
            "  --volume-size SIZE  split into volumes R.z01, R.z02, ..., R.zip of at most\n"
            "                      SIZE bytes (suffix k, m or g; at least 64k). Without it,\n"
            "                      or when everything fits, the archive is R.zip alone.\n"
            "  --level N           deflate level 0-9 of plain files (default: zlib's 6)\n"
            "  --prepare           list R in prepare_revision_v2.txt, as a coming revision\n"
            "                      that updaters fetch ahead; publish it later with\n"
            "                      vhpatch publish\n"
            "  --quiet             no progress\n"
            "%s"
            "\n"
            "The revision's lines are appended to revisions_v2.txt; R must be above every\n"
            "listed revision. Files and package entries that the new tree lacks are\n"
            "reported: the updater cannot delete them.\n",
            SigningHelp());
        return 0;
    }
    if (!arguments.Positionals().empty())
        Fail({}, "unexpected argument \"" + arguments.Positionals().front() + "\" (see vhpatch build --help)");
    CProgress::SetQuiet(arguments.Flag("quiet"));

    BuildOptions options;
    options.oldTree = arguments.Required("old");
    options.newTree = arguments.Required("new");
    options.revision = ParseRevision("--revision", arguments.Required("revision"));
    options.serverFolder = arguments.Required("out");
    if (const auto size = arguments.Value("volume-size")) {
        options.volumeSize = ParseSize("--volume-size", *size);
        if (options.volumeSize < kMinVolumeSize)
            Fail({}, "--volume-size must be at least 64k");
    }
    if (const auto level = arguments.Value("level")) {
        if (level->size() != 1 || (*level)[0] < '0' || (*level)[0] > '9')
            Fail({}, "--level must be a digit 0 to 9");
        options.level = (*level)[0] - '0';
    }
    options.prepare = arguments.Flag("prepare");
    // The key is read before the long work, so that a wrong one stops it.
    const std::optional<SigningOptions> signing = SigningFrom(arguments);
    options.signing = signing ? &*signing : nullptr;

    const BuildResult result = BuildRevision(options);
    for (const std::string& name : result.removedFiles)
        Warn("not in the new tree, left in installations (the updater cannot delete it): " + name);
    for (const std::string& name : result.removedEntries)
        Warn("package entry not in the new tree, left in installations: " + name);
    std::printf("revision %u: %zu file(s), %zu new empty folder(s), %zu package entr%s merged\n", options.revision,
                result.files, result.folders, result.packageEntries, result.packageEntries == 1 ? "y" : "ies");
    for (const std::string& volume : result.volumes) {
        std::error_code error;
        const auto size = fs::file_size(FsPath(options.serverFolder + "/" + volume), error);
        std::printf("  %s  %llu bytes\n", volume.c_str(), static_cast<unsigned long long>(error ? 0 : size));
    }
    for (const std::string& line : result.lines)
        std::printf("listed in %s: %s\n", options.prepare ? kPrepareListName : kRevisionListName, line.c_str());
    if (result.signature)
        std::printf("%s\n", SignedText(*result.signature).c_str());
    return 0;
}

} // namespace vhpatch
