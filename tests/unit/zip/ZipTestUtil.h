// Helpers of the zip component's tests: running the outside tools, a
// message target that records what it is sent, whole-entry reads.
#pragma once

#include "platform/Window.h"
#include "tests/support/Hex.h"
#include "tests/support/Host.h"
#include "tests/support/TempDir.h"
#include "zip/Zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

// One word of a shell command (a path of the test as the tools name it).
inline std::string Quote(const std::string& text)
{
    return testsupport::ToolArgument(text);
}

// Runs a shell command of the outside tools (Host.h); its exit status, its
// output (both streams) in *output.
inline int Shell(const std::string& command, std::string* output = nullptr)
{
    testsupport::TempDir scratch;
    const std::string log = scratch / "out.txt";
    const int status = testsupport::RunTool(command + " >" + Quote(log) + " 2>&1");
    if (output != nullptr)
        *output = testsupport::ReadFile(log);
    return status;
}

inline bool HaveTool(const std::string& name)
{
    return testsupport::RunTool("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Writes a file, creating its folders.
inline void MakeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, bytes);
}

// Text that compresses like the game's XML.
inline std::string XmlText(std::size_t size, int seed = 1)
{
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += "<item id=\"" + std::to_string(i * seed) + "\" name=\"Varnholt " + std::to_string(i % 97) +
               "\" weight=\"" + std::to_string((i * 7919) % 1000) + "\"/>\n";
    out.resize(size);
    return out;
}

struct Posted {
    unsigned message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
};

class RecordingTarget : public platform::CMessageTarget {
public:
    bool PostMessage(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        m_posted.push_back({message, wParam, lParam});
        return true;
    }
    std::vector<Posted> m_posted;
};

// The whole entry through OpenEntry / ReadEntry / CloseEntry (which must
// confirm the CRC).
inline std::string ReadAll(CZipPackage& zip, int index, std::size_t block = 7000)
{
    EXPECT_TRUE(zip.OpenEntry(index));
    std::string out;
    std::string buffer(block, '\0');
    for (;;) {
        const std::size_t n = zip.ReadEntry(buffer.data(), buffer.size());
        out.append(buffer.data(), n);
        if (n < buffer.size())
            break;
    }
    EXPECT_EQ(zip.CloseEntry(), 1);
    return out;
}

// Adds one entry with the given content.
inline void AddEntry(CZipPackage& zip, const std::string& name, const std::string& data, int level = -1)
{
    CZipEntryHeader header;
    header.SetName(name);
    header.m_modDate = static_cast<std::uint16_t>((44 << 9) | (6 << 5) | 15); // 2024-06-15
    header.m_modTime = static_cast<std::uint16_t>((13 << 11) | (37 << 5) | 21);
    ASSERT_TRUE(zip.OpenNewEntry(header, level));
    // Written in uneven pieces, as callers do.
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 12345);
        ASSERT_TRUE(zip.WriteNewEntry(data.data() + at, n));
        at += n;
    }
    ASSERT_TRUE(zip.CloseNewEntry());
}

// python3's zipfile.testzip over the archive; 0 when every entry is sound.
inline int PythonTestZip(const std::string& archive, const std::string& passwordHex = {})
{
    std::string script = "import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1])\n";
    if (!passwordHex.empty())
        script += "z.setpassword(bytes.fromhex('" + passwordHex + "'))\n";
    script += "bad = z.testzip()\n"
              "sys.exit(1 if bad else 0)\n";
    testsupport::TempDir scratch;
    testsupport::WriteFile(scratch / "t.py", script);
    return Shell("python3 " + Quote(scratch / "t.py") + " " + Quote(archive));
}

using testsupport::Hex;

} // namespace ziptest
