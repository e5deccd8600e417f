// Merges a package source of many changed entries into a large package and
// prints the time beside a plain copy of the package (the floor for any
// rewrite of it), in one run.
//
//   merge_bench FOLDER PACKAGE-MB ENTRIES CHANGED
//
// The package holds ENTRIES stored entries filling PACKAGE-MB; the source
// replaces CHANGED of them (spread over the package) with small deflated
// entries. merge_bench.sh runs it with the sizes of the benchmark.
#include "bench/BenchSupport.h"
#include "core/Installation.h"
#include "install/ApplyResult.h"
#include "install/PackageMerge.h"
#include "platform/BigFile.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "ui/UpdaterDlg.h"
#include "zip/Zip.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void Fill(std::vector<unsigned char>& buffer, std::uint64_t& state)
{
    for (unsigned char& byte : buffer) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<unsigned char>(state >> 24);
    }
}

std::string EntryName(int i)
{
    return "data/entry" + std::to_string(i) + ".bin";
}

void MakePackage(const std::string& path, int entries, std::size_t entrySize, const std::vector<int>& names, int level)
{
    CZipPackage package;
    package.Open(path, CZipPackage::modeCreate);
    package.SetPassword(PackagePassword());
    std::vector<unsigned char> data(entrySize);
    std::uint64_t state = 88172645463325252ull + static_cast<std::uint64_t>(level);
    for (int i = 0; i < entries; ++i) {
        const std::string name = EntryName(names.empty() ? i : names[static_cast<std::size_t>(i)]);
        CZipEntryHeader header;
        header.m_storedName = CZipCipher::EncipherName(name, PackagePassword());
        header.m_name = name;
        Fill(data, state);
        package.OpenNewEntry(header, level);
        package.WriteNewEntry(data.data(), data.size());
        package.CloseNewEntry();
    }
    package.Close();
}

// Read and write in 1 MiB blocks, then flush: what any rewrite must do.
void PlainCopy(const std::string& from, const std::string& to)
{
    platform::CZipBigFile in;
    in.Open(from, platform::CZipBigFile::modeRead);
    platform::CZipBigFile out;
    out.Open(to, platform::CZipBigFile::modeCreate);
    std::vector<unsigned char> buffer(1048576);
    for (std::size_t got; (got = in.Read(buffer.data(), buffer.size())) > 0;)
        out.Write(buffer.data(), got);
    out.Flush();
    out.Close();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER PACKAGE-MB ENTRIES CHANGED\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    const std::uint64_t packageBytes = std::strtoull(argv[2], nullptr, 10) * 1048576;
    const int entries = std::atoi(argv[3]);
    const int changed = std::atoi(argv[4]);
    if (entries <= 0 || changed <= 0 || changed > entries) {
        std::fprintf(stderr, "need 0 < CHANGED <= ENTRIES\n");
        return 2;
    }
    SetInstallFolder(folder);
    SetConfigText("Merging", "Merging");
    const std::string package = folder + "pack.ipf";

    std::printf("making a %llu MB package of %d entries and a source of %d...\n",
                static_cast<unsigned long long>(packageBytes / 1048576), entries, changed);
    std::fflush(stdout);
    MakePackage(package, entries, static_cast<std::size_t>(packageBytes / static_cast<std::uint64_t>(entries)), {}, 0);
    std::vector<int> names;
    for (int i = 0; i < changed; ++i)
        names.push_back(static_cast<int>(static_cast<std::int64_t>(i) * entries / changed));
    MakePackage(package + ".source", changed, 8192, names, 6);

    // Both timings start from a clean page cache state: nothing left to write.
    if (std::system("sync") != 0)
        return 1;
    auto start = std::chrono::steady_clock::now();
    PlainCopy(package, folder + "copy.ipf");
    const double copy = bench::Seconds(start);
    std::filesystem::remove(folder + "copy.ipf");
    if (std::system("sync") != 0)
        return 1;

    platform::CMessageQueue queue;
    bench::NullSkin skin;
    CUpdaterDlg dlg(skin, queue);
    ApplyResult result;
    start = std::chrono::steady_clock::now();
    const bool merged = MergePackage(dlg, package, "1.zip ", result);
    const double merge = bench::Seconds(start);
    if (!merged) {
        std::fprintf(stderr, "merge failed: code %d %s\n", ApplyFailureNumber(result.code), result.message.c_str());
        return 1;
    }
    std::printf("plain copy %.2f s, merge %.2f s, ratio %.2f\n", copy, merge, merge / copy);
    return 0;
}
