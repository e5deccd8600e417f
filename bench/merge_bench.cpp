// The package merge on a game-sized package, one step per run of the
// program; merge_bench.sh makes the data once and times the steps beside
// cp + sync of the package.
//
//   merge_bench make FOLDER PACKAGE-MB CHANGED
//       FOLDER/pack.ipf: encrypted, deflated entries of game-like data
//       (incompressible blobs, images that halve, XML text, tables) of 4 KiB
//       to 1 MiB each until PACKAGE-MB are stored; FOLDER/pack.ipf.source:
//       CHANGED of its entries, spread over the package, with new data of
//       the same kind and about the same size (90 % .. 110 %).
//   merge_bench merge FOLDER
//       merges FOLDER/pack.ipf.source into FOLDER/pack.ipf as the updater
//       does (the installed package becomes pack.ipf.backup).
//   merge_bench check FOLDER
//       reads FOLDER/pack.ipf back, every CRC checked, and compares each
//       entry the source carries with the source's data.
#include "bench/BenchSupport.h"
#include "core/Installation.h"
#include "install/ApplyResult.h"
#include "install/PackageMerge.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "ui/UpdaterDlg.h"
#include "zip/Zip.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class CRandom {
public:
    explicit CRandom(std::uint64_t seed) : m_state(seed | 1) {}
    std::uint64_t Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ull;
    }
    // 0 .. n - 1
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    // Log-uniform between low and high: many small entries, some large.
    std::size_t SizeBetween(std::size_t low, std::size_t high)
    {
        const double fraction = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        const double ratio = static_cast<double>(high) / static_cast<double>(low);
        const double size = static_cast<double>(low) * std::pow(ratio, fraction);
        return static_cast<std::size_t>(size);
    }

private:
    std::uint64_t m_state;
};

enum Kind { kindBlob, kindImage, kindXml, kindTable, kindCount };

const char* const kWords[] = {"Sword", "Shield", "Potion", "Helm", "Boots", "Ring", "Scroll", "Bow",
                              "Staff", "Gem", "Cloak", "Axe", "Orb", "Map", "Key", "Lance"};

std::string EntryName(Kind kind, int number)
{
    char name[64];
    switch (kind) {
    case kindBlob: std::snprintf(name, sizeof name, "sound/fx_%05d.ogg", number); break;
    case kindImage: std::snprintf(name, sizeof name, "ui/texture/t_%05d.dds", number); break;
    case kindXml: std::snprintf(name, sizeof name, "xml/item_%05d.xml", number); break;
    default: std::snprintf(name, sizeof name, "table/tb_%05d.tsv", number); break;
    }
    return name;
}

std::string Content(Kind kind, std::size_t size, CRandom& random)
{
    std::string out;
    out.reserve(size + 256);
    char line[256];
    switch (kind) {
    case kindBlob:
        while (out.size() < size) {
            const std::uint64_t r = random.Next();
            out.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        break;
    case kindImage: {
        // Smooth rows with noise: deflate halves it, as it does raw images.
        unsigned char level = static_cast<unsigned char>(random.Next());
        while (out.size() < size) {
            const std::uint64_t r = random.Next();
            for (int i = 0; i < 8; ++i) {
                level = static_cast<unsigned char>(level + static_cast<int>((r >> (8 * i)) & 7) - 3);
                out.push_back(static_cast<char>(level));
            }
        }
        break;
    }
    case kindXml:
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<idspace id=\"Item\">\n";
        while (out.size() < size) {
            const int n = std::snprintf(
                line, sizeof line,
                "\t<Class ClassID=\"%u\" ClassName=\"%s_%u\" Level=\"%u\" Price=\"%u\" Weight=\"%u.%u\" "
                "Icon=\"icon_%s_%u\" Script=\"SCR_%s\"/>\n",
                static_cast<unsigned>(random.Below(900000)), kWords[random.Below(16)],
                static_cast<unsigned>(random.Below(1000)), static_cast<unsigned>(random.Below(400)),
                static_cast<unsigned>(random.Below(100000)), static_cast<unsigned>(random.Below(50)),
                static_cast<unsigned>(random.Below(10)), kWords[random.Below(16)],
                static_cast<unsigned>(random.Below(1000)), kWords[random.Below(16)]);
            out.append(line, static_cast<std::size_t>(n));
        }
        break;
    default:
        while (out.size() < size) {
            const int n = std::snprintf(line, sizeof line, "%u\t%u\t%s\t%u\t%u.%03u\t%u\n",
                                        static_cast<unsigned>(random.Below(100000)),
                                        static_cast<unsigned>(random.Below(100)), kWords[random.Below(16)],
                                        static_cast<unsigned>(random.Below(65536)),
                                        static_cast<unsigned>(random.Below(100)),
                                        static_cast<unsigned>(random.Below(1000)),
                                        static_cast<unsigned>(random.Below(2)));
            out.append(line, static_cast<std::size_t>(n));
        }
        break;
    }
    out.resize(size);
    return out;
}

struct Entry {
    Kind kind;
    int number;
    std::size_t size;
};

void AddEntry(CZipPackage& package, const std::string& name, const std::string& data)
{
    CZipEntryHeader header;
    header.m_storedName = CZipCipher::EncipherName(name, PackagePassword());
    header.m_name = name;
    header.m_modDate = 0x5A21;
    header.m_modTime = 0x6000;
    if (!package.OpenNewEntry(header, 6) || !package.WriteNewEntry(data.data(), data.size()) ||
        !package.CloseNewEntry())
        throw std::runtime_error("cannot add " + name);
}

int Make(const std::string& folder, std::uint64_t packageBytes, int changed)
{
    const std::string path = folder + "pack.ipf";
    CRandom random(20240611);
    std::vector<Entry> entries;
    std::uint64_t stored = 0;
    {
        CZipPackage package;
        package.Open(path, CZipPackage::modeCreate);
        package.SetPassword(PackagePassword());
        int numbers[kindCount] = {};
        while (stored < packageBytes) {
            const std::uint64_t pick = random.Below(8);
            const Kind kind = pick < 2 ? kindBlob : pick < 4 ? kindImage : pick < 6 ? kindXml : kindTable;
            const Entry entry{kind, numbers[kind]++, random.SizeBetween(4096, 1048576)};
            const std::string name = EntryName(kind, entry.number);
            AddEntry(package, name, Content(kind, entry.size, random));
            entries.push_back(entry);
            stored += package.EntryHeader(package.GetCount() - 1)->m_compressedSize;
        }
        package.Close();
    }
    const int count = static_cast<int>(entries.size());
    if (changed > count) {
        std::fprintf(stderr, "the package has only %d entries\n", count);
        return 2;
    }
    std::uint64_t sourceBytes = 0;
    {
        CZipPackage source;
        source.Open(path + ".source", CZipPackage::modeCreate);
        source.SetPassword(PackagePassword());
        for (int i = 0; i < changed; ++i) {
            const Entry& entry = entries[static_cast<std::size_t>(static_cast<std::int64_t>(i) * count / changed)];
            const std::size_t size = entry.size * (90 + random.Below(21)) / 100;
            AddEntry(source, EntryName(entry.kind, entry.number), Content(entry.kind, size, random));
            sourceBytes += source.EntryHeader(source.GetCount() - 1)->m_compressedSize;
        }
        source.Close();
    }
    std::printf("package: %d entries, %.1f MB stored; source: %d entries, %.1f MB stored\n", count,
                static_cast<double>(stored) / 1048576, changed, static_cast<double>(sourceBytes) / 1048576);
    return 0;
}

int Merge(const std::string& folder)
{
    SetInstallFolder(folder);
    SetConfigText("Merging", "Merging");
    platform::CMessageQueue queue;
    bench::NullSkin skin;
    CUpdaterDlg dlg(skin, queue);
    ApplyResult result;
    const auto start = std::chrono::steady_clock::now();
    if (!MergePackage(dlg, folder + "pack.ipf", "1.zip ", result)) {
        std::fprintf(stderr, "merge failed: code %d %s\n", ApplyFailureNumber(result.code), result.message.c_str());
        return 1;
    }
    std::printf("merge %.3f s\n", bench::Seconds(start));
    return 0;
}

// Every entry's data, read through the reader (which checks the CRC).
std::map<std::string, std::string> ReadAll(const std::string& path)
{
    std::map<std::string, std::string> entries;
    CZipPackage package;
    package.Open(path, CZipPackage::modeOpenReadOnly);
    package.SetPassword(PackagePassword());
    package.DecipherNames();
    std::vector<char> buffer(1048576);
    for (int i = 0; i < package.GetCount(); ++i) {
        std::string& data = entries[package.EntryHeader(i)->m_name];
        data.clear();
        if (!package.OpenEntry(i))
            throw std::runtime_error("cannot open an entry of " + path);
        for (std::size_t got; (got = package.ReadEntry(buffer.data(), buffer.size())) > 0;)
            data.append(buffer.data(), got);
        if (package.CloseEntry() != 1)
            throw std::runtime_error("entry of " + path + " not read in full");
    }
    return entries;
}

int Check(const std::string& folder)
{
    const auto merged = ReadAll(folder + "pack.ipf");
    const auto source = ReadAll(folder + "pack.ipf.source");
    for (const auto& [name, data] : source) {
        const auto found = merged.find(name);
        if (found == merged.end() || found->second != data) {
            std::fprintf(stderr, "%s: not the source's data\n", name.c_str());
            return 1;
        }
    }
    std::printf("check: %zu entries read, every CRC right, %zu changed entries as the source has them\n",
                merged.size(), source.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc < 3 || (command == "make" && argc != 5) || (command != "make" && argc != 3)) {
        std::fprintf(stderr, "usage: %s make FOLDER PACKAGE-MB CHANGED | merge FOLDER | check FOLDER\n", argv[0]);
        return 2;
    }
    std::string folder = argv[2];
    if (folder.back() != '/')
        folder += '/';
    try {
        if (command == "make")
            return Make(folder, std::strtoull(argv[3], nullptr, 10) * 1048576, std::atoi(argv[4]));
        if (command == "merge")
            return Merge(folder);
        if (command == "check")
            return Check(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
