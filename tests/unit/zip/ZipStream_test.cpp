#include "zip/ZipStream.h"

#include "tests/support/TempDir.h"
#include "zip/ZipException.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::string kPath = "stream.zip";

std::string Deflate(const std::string& data, int level, std::size_t outBlock)
{
    CZipDeflater deflater(kPath, level);
    std::string out;
    std::vector<unsigned char> block(outBlock);
    deflater.SetInput(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    bool finished = false;
    while (deflater.InputLeft() > 0)
        out.append(reinterpret_cast<char*>(block.data()), deflater.Deflate(block.data(), block.size(), false, finished));
    while (!finished)
        out.append(reinterpret_cast<char*>(block.data()), deflater.Deflate(block.data(), block.size(), true, finished));
    return out;
}

std::string Inflate(const std::string& packed, std::size_t inBlock, std::size_t outBlock)
{
    CZipInflater inflater(kPath);
    std::string out;
    std::vector<unsigned char> block(outBlock);
    bool finished = false;
    for (std::size_t at = 0; !finished;) {
        if (inflater.InputLeft() == 0) {
            if (at == packed.size())
                break;
            const std::size_t n = std::min(inBlock, packed.size() - at);
            inflater.SetInput(reinterpret_cast<const unsigned char*>(packed.data()) + at, n);
            at += n;
        }
        out.append(reinterpret_cast<char*>(block.data()), inflater.Inflate(block.data(), block.size(), finished));
    }
    EXPECT_TRUE(finished);
    return out;
}

TEST(ZipStream, DeflateThenInflateGivesTheDataBack)
{
    std::string data = testsupport::PatternBytes(70000, 2);
    for (int i = 0; i < 3000; ++i)
        data += "<row id=\"" + std::to_string(i) + "\"/>";
    for (int level : {-1, 1, 2, 6, 9}) {
        const std::string packed = Deflate(data, level, level == 1 ? 100 : 16384);
        EXPECT_EQ(Inflate(packed, 1, 16384), data) << level;
        EXPECT_EQ(Inflate(packed, 16384, 7), data) << level;
    }
    EXPECT_EQ(Inflate(Deflate("", 6, 64), 16, 16), "");
}

TEST(ZipStream, DamagedStreamRaisesTheZlibCause)
{
    // a block type of 3 does not exist
    const std::string bad = "\xff\xff\xff\xff";
    CZipInflater inflater(kPath);
    inflater.SetInput(reinterpret_cast<const unsigned char*>(bad.data()), bad.size());
    unsigned char out[64];
    bool finished = false;
    try {
        inflater.Inflate(out, sizeof out, finished);
        FAIL() << "no exception";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::dataError);
        EXPECT_EQ(e.m_path, kPath);
    }
}

TEST(ZipStream, CausesFollowTheCodes)
{
    const std::pair<int, int> table[] = {
        {1, 2},      {2, 3},      {-1, 4},     {-2, 5},     {-3, 6},     {-4, 7},     {-5, 8},
        {-6, 9},     {-101, 10},  {-102, 11},  {-103, 12},  {-104, 13},  {-105, 14},  {-106, 15},
        {-107, 16},  {-108, 17},  {-109, 18},  {0, 1},      {-7, 1},     {12345, 1},
    };
    for (const auto& [code, cause] : table)
        EXPECT_EQ(CZipException::CauseFromCode(code), cause) << code;
}

} // namespace
