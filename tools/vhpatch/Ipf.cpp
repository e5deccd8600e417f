// vhpatch ipf: list, extract and pack game packages.
#include "tools/vhpatch/Archive.h"
#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/Commands.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/TreeWalk.h"
#include "tools/vhpatch/ZipErrors.h"

#include "format/EntryName.h"
#include "platform/BigFile.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace vhpatch {

namespace {

const char* const kIpfUsage =
    "usage: vhpatch ipf list PACKAGE [--plain]\n"
    "       vhpatch ipf extract PACKAGE DIR [NAME...] [--plain]\n"
    "       vhpatch ipf pack DIR PACKAGE [--level N] [--backslash] [--plain]\n"
    "\n"
    "Game packages (.ipf) are zip archives whose entries are encrypted with the\n"
    "package password and whose names are enciphered with it.\n"
    "  list     prints each entry: size, stored size, CRC-32, deciphered name\n"
    "  extract  writes the entries (all, or those NAMEd, matched without regard\n"
    "           to case) below DIR, each through name.copying, moved into place\n"
    "           once its CRC-32 matched; names that would leave DIR are refused\n"
    "  pack     makes PACKAGE from every file below DIR, named by its path\n"
    "           relative to DIR; PACKAGE is replaced only when complete\n"
    "  --plain      an ordinary zip archive: no password, names as they are\n"
    "  --level N    deflate level 0-9 (default: zlib's 6)\n"
    "  --backslash  separate folders in entry names with '\\' instead of '/'\n";

int ListPackage(const CArguments& arguments)
{
    const auto& positionals = arguments.Positionals();
    if (positionals.size() != 2)
        Fail({}, "name one package (see vhpatch ipf --help)");
    CArchiveReader package(positionals[1], !arguments.Flag("plain"));
    std::uint64_t total = 0;
    std::printf("%12s %12s %-8s  %s\n", "size", "stored", "crc-32", "name");
    for (int i = 0; i < package.Count(); ++i) {
        const CZipEntryHeader& header = package.Header(i);
        std::printf("%12lu %12lu %08x  %s%s\n", static_cast<unsigned long>(header.m_uncompressedSize),
                    static_cast<unsigned long>(header.m_compressedSize), header.m_crc32, header.m_name.c_str(),
                    package.IsDirectory(i) && (header.m_name.empty() || header.m_name.back() != '/') ? "/" : "");
        total += header.m_uncompressedSize;
    }
    std::printf("%d entries, %llu bytes\n", package.Count(), static_cast<unsigned long long>(total));
    return 0;
}

// One entry written to folder/relative through a working copy beside it
// (relative + ".copying"), moved into place only when the entry has been read
// to its end and its CRC-32 matched: a damaged entry leaves no file behind,
// and a file already there stays as it was.
void ExtractThroughCopy(CArchiveReader& package, int index, const std::string& folder, const std::string& relative,
                        const std::string& working)
{
    const std::string name = package.Header(index).m_name;
    const std::string target = folder + "/" + relative;
    const std::string copy = folder + "/" + working;
    try {
        const std::size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            platform::CZipBigFile::CreateFoldersBeneath(folder, relative.substr(0, slash));
        if (!package.Zip().ExtractEntryTo(index, copy))
            Fail(package.Path(), "entry \"" + name + "\" could not be extracted");
        std::error_code error;
        fs::rename(FsPath(copy), FsPath(target), error);
        if (error)
            Fail(target, "cannot be replaced: " + error.message());
    } catch (...) {
        std::error_code error;
        fs::remove(FsPath(copy), error);
        try {
            RethrowAsToolError(copy);
        } catch (const CToolError& e) {
            // The copy's name means nothing to the operator.
            std::string text = e.what();
            if (text.rfind(copy + ": ", 0) == 0)
                text = package.Path() + ": " + text.substr(copy.size() + 2);
            Fail({}, "entry \"" + name + "\": " + text + "; nothing was written for it");
        }
    }
}

int ExtractPackage(const CArguments& arguments)
{
    const auto& positionals = arguments.Positionals();
    if (positionals.size() < 3)
        Fail({}, "name a package and a folder (see vhpatch ipf --help)");
    const std::string folder = positionals[2];
    CArchiveReader package(positionals[1], !arguments.Flag("plain"));

    std::vector<int> chosen;
    if (positionals.size() == 3) {
        for (int i = 0; i < package.Count(); ++i)
            chosen.push_back(i);
    } else {
        std::map<std::string, std::vector<int>> byName;
        for (int i = 0; i < package.Count(); ++i)
            byName[FoldCase(package.Header(i).m_name)].push_back(i);
        for (std::size_t n = 3; n < positionals.size(); ++n) {
            const auto it = byName.find(FoldCase(positionals[n]));
            if (it == byName.end())
                Fail(package.Path(), "holds no entry \"" + positionals[n] + "\"");
            chosen.insert(chosen.end(), it->second.begin(), it->second.end());
        }
    }

    // Every name is placed before anything is written: a name that would
    // leave the folder, or that cannot stand beside an earlier one, refuses
    // the extraction.
    CEntryPlan plan({});
    std::vector<std::string> paths;
    std::set<std::string> taken; // folded paths of everything written, folders on the way included
    for (int index : chosen) {
        const std::string name = package.Header(index).m_name;
        std::string path;
        if (!plan.Add(name, package.IsDirectory(index), path))
            Fail(package.Path(), "entry \"" + name + "\" has an unsafe name: it " + EntryFaultText(plan.Fault()) +
                                     "; nothing was extracted");
        paths.push_back(path);
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            taken.insert(FoldCase(path.substr(0, slash)));
        taken.insert(FoldCase(path));
    }
    std::error_code error;
    fs::create_directories(FsPath(folder), error);
    if (error)
        Fail(folder, "cannot be created: " + error.message());

    CProgress progress("extracting", chosen.size(), false);
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        const int index = chosen[n];
        const std::string& path = paths[n];
        if (path.empty())
            continue; // nothing to make
        if (package.IsDirectory(index)) {
            try {
                platform::CZipBigFile::CreateFoldersBeneath(folder, path);
            } catch (...) {
                RethrowAsToolError(folder + "/" + path);
            }
        } else {
            // The working copy must not take the place of another entry.
            std::string working = path + ".copying";
            for (int more = 2; taken.count(FoldCase(working)) != 0; ++more)
                working = path + ".copying" + std::to_string(more);
            ExtractThroughCopy(package, index, folder, path, working);
        }
        progress.Advance(1);
    }
    progress.Finish();
    std::printf("%zu entries extracted into %s\n", chosen.size(), folder.c_str());
    return 0;
}

int PackPackage(const CArguments& arguments)
{
    const auto& positionals = arguments.Positionals();
    if (positionals.size() != 3)
        Fail({}, "name a folder and a package (see vhpatch ipf --help)");
    const std::string folder = positionals[1];
    const std::string target = positionals[2];
    int level = -1;
    if (const auto value = arguments.Value("level")) {
        if (value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '9')
            Fail({}, "--level must be a digit 0 to 9");
        level = (*value)[0] - '0';
    }
    const bool backslash = arguments.Flag("backslash");

    std::vector<TreeFile> files = ListTree(folder);
    std::error_code error;
    const fs::path targetPath = fs::absolute(FsPath(target), error);
    std::erase_if(files, [&](const TreeFile& file) {
        std::error_code same;
        return fs::equivalent(FsPath(file.path), targetPath, same);
    });
    std::uint64_t total = 0;
    for (const TreeFile& file : files)
        total += file.size;

    std::random_device random;
    const std::string temporary = target + ".tmp-" + std::to_string(random());
    try {
        {
            CArchiveWriter package(temporary, !arguments.Flag("plain"));
            CProgress progress("packing", total, true);
            for (const TreeFile& file : files) {
                std::string name = file.relative;
                if (backslash)
                    std::replace(name.begin(), name.end(), '/', '\\');
                package.AddFile(name, file.path, level, [&progress](std::uint64_t bytes) { progress.Advance(bytes); });
            }
            package.Close();
            progress.Finish();
        }
        fs::rename(FsPath(temporary), FsPath(target), error);
        if (error)
            Fail(target, "cannot be replaced: " + error.message());
    } catch (...) {
        fs::remove(FsPath(temporary), error);
        throw;
    }
    std::printf("%zu entries packed into %s\n", files.size(), target.c_str());
    return 0;
}

} // namespace

int IpfCommand(const std::vector<std::string>& args)
{
    const CArguments arguments(args, {"level"}, {"plain", "backslash", "quiet"});
    if (arguments.Help() || arguments.Positionals().empty()) {
        std::printf("%s", kIpfUsage);
        return arguments.Help() ? 0 : 2;
    }
    CProgress::SetQuiet(arguments.Flag("quiet"));
    const std::string& action = arguments.Positionals()[0];
    if (action == "list")
        return ListPackage(arguments);
    if (action == "extract")
        return ExtractPackage(arguments);
    if (action == "pack")
        return PackPackage(arguments);
    Fail({}, "unknown ipf action \"" + action + "\" (list, extract or pack)");
}

} // namespace vhpatch
