#include "zip/ZipVolumeStore.h"

#include "tests/support/TempDir.h"
#include "zip/ZipException.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(ZipVolumeStore, ReadsAcrossVolumes)
{
    TempDir dir;
    WriteFile(dir / "1234.z01", "0123456789");
    WriteFile(dir / "1234.z02", "abcdefghij");
    WriteFile(dir / "1234.zip", "KLMNO");
    CZipVolumeStore store;
    store.Open(dir / "1234.zip", platform::CZipBigFile::modeRead);
    store.SetSplit(2);
    EXPECT_EQ(store.VolumePath(0), dir / "1234.z01");
    EXPECT_EQ(store.VolumePath(1), dir / "1234.z02");
    EXPECT_EQ(store.VolumePath(2), dir / "1234.zip");

    std::string out(17, '\0');
    store.Seek(0, 6);
    store.ReadExact(out.data(), out.size());
    EXPECT_EQ(out, "6789abcdefghijKLM");
    EXPECT_EQ(store.CurrentVolume(), 2u);
    // the end of the last volume ends the data
    EXPECT_EQ(store.Read(out.data(), out.size()), 2u);
    store.Seek(1, 8);
    try {
        store.ReadExact(out.data(), 8);
        FAIL() << "read past the last volume";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
        EXPECT_EQ(e.m_path, dir / "1234.zip");
    }
}

TEST(ZipVolumeStore, MissingVolumeIsDamage)
{
    TempDir dir;
    WriteFile(dir / "7.z01", "0123456789");
    WriteFile(dir / "7.zip", "KLMNO");
    CZipVolumeStore store;
    store.Open(dir / "7.zip", platform::CZipBigFile::modeRead);
    store.SetSplit(2);
    char out[20];
    store.Seek(0, 0);
    try {
        store.ReadExact(out, sizeof out);
        FAIL() << "missing 7.z02 went unnoticed";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
    }
    try {
        store.Seek(5, 0);
        FAIL() << "a volume beyond the last";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
    }
}

TEST(ZipVolumeStore, SingleFileWritesAndCuts)
{
    TempDir dir;
    CZipVolumeStore store;
    store.Open(dir / "a.zip", platform::CZipBigFile::modeCreate);
    store.Seek(0, 0);
    store.Write("hello world", 11);
    store.SetLength(5);
    store.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "a.zip"), "hello");
}

} // namespace
