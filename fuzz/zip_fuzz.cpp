// Fuzz target of the zip reader: the input is written to a temporary file,
// opened as an archive, listed, and every entry read with and without the
// package password (names deciphered in the second pass) and extracted into
// a temporary folder. Any CZipException or file error is an expected answer;
// a crash, a hang or a sanitizer report is a finding.
#include "platform/BigFile.h"
#include "zip/Zip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

const std::filesystem::path& WorkFolder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("zip_fuzz." + std::to_string(std::random_device()()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

void ReadAll(CZipPackage& zip, bool extract)
{
    char buffer[8192];
    for (int i = 0; i < zip.GetCount(); ++i) {
        CZipEntryHeader header;
        zip.GetEntryInfo(header, i);
        zip.IsDirectory(i);
        try {
            if (extract) {
                zip.ExtractEntry(nullptr, 0, 0, i, (WorkFolder() / "out").string(), true, {}, nullptr, nullptr, 4096);
                continue;
            }
            if (!zip.OpenEntry(i))
                continue;
            while (zip.ReadEntry(buffer, sizeof buffer) == sizeof buffer) {
            }
            zip.CloseEntry();
        } catch (const CZipException&) {
            zip.CloseEntry({}, true);
        } catch (const platform::CBigFileException&) {
            zip.CloseEntry({}, true);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path archive = WorkFolder() / "input.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (int pass = 0; pass < 2; ++pass) {
        CZipPackage zip;
        try {
            if (!zip.Open(archive.string(), CZipPackage::modeOpenReadOnly))
                continue;
            if (pass == 1) {
                zip.SetPassword(PackagePassword());
                zip.DecipherNames();
                zip.Find("data/x.xml");
                zip.Find("DATA/X.XML", true);
            }
            ReadAll(zip, pass == 1);
            zip.Close();
        } catch (const CZipException&) {
            zip.Close(true);
        } catch (const platform::CBigFileException&) {
            zip.Close(true);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(WorkFolder() / "out", ignored);
    return 0;
}
