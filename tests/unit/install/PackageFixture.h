// Game packages for the tests: written with the zip component (entries
// encrypted and names enciphered with the package password, as the game's
// own packages are), read back entry by entry with every CRC checked.
#pragma once

#include "zip/Zip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace installtest {

struct PackageEntry {
    std::string name;
    std::string data; // a name ending in '/' is a folder entry
    int level = 6;

    bool operator==(const PackageEntry& other) const { return name == other.name && data == other.data; }
};
using PackageEntries = std::vector<PackageEntry>;

inline void PrintTo(const PackageEntry& entry, std::ostream* os)
{
    *os << "{" << entry.name << ", " << entry.data.size() << " bytes}";
}

inline void MakePackage(const std::string& path, const PackageEntries& entries, std::uint32_t seed = 7)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    CZipPackage package;
    ASSERT_TRUE(package.Open(path, CZipPackage::modeCreate));
    package.SetRandomSeed(seed);
    ASSERT_TRUE(package.SetPassword(PackagePassword()));
    for (const PackageEntry& entry : entries) {
        CZipEntryHeader header;
        header.m_storedName = CZipCipher::EncipherName(entry.name, PackagePassword());
        header.m_name = entry.name;
        header.m_modDate = 0x5A21;
        header.m_modTime = 0x6000;
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        if (folder)
            header.m_externalAttr = CZipEntryHeader::kAttrDirectory;
        ASSERT_TRUE(package.OpenNewEntry(header, folder ? 0 : entry.level));
        if (!entry.data.empty()) {
            ASSERT_TRUE(package.WriteNewEntry(entry.data.data(), entry.data.size()));
        }
        ASSERT_TRUE(package.CloseNewEntry());
    }
    package.Close();
}

// Every entry in directory order, data read in full (the CRC is checked
// when the entry is closed: a mismatch raises).
inline PackageEntries ReadPackage(const std::string& path)
{
    PackageEntries entries;
    CZipPackage package;
    package.Open(path, CZipPackage::modeOpenReadOnly);
    package.SetPassword(PackagePassword());
    package.DecipherNames();
    for (int i = 0; i < package.GetCount(); ++i) {
        PackageEntry entry;
        entry.name = package.EntryHeader(i)->m_name;
        if (!package.IsDirectory(i)) {
            EXPECT_TRUE(package.OpenEntry(i)) << entry.name;
            char buffer[65536];
            std::size_t got = 0;
            while ((got = package.ReadEntry(buffer, sizeof buffer)) > 0)
                entry.data.append(buffer, got);
            EXPECT_EQ(package.CloseEntry(), 1) << entry.name;
        }
        entries.push_back(std::move(entry));
    }
    package.Close();
    return entries;
}

} // namespace installtest
