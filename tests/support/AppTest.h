// Shared set-up of the application-core tests: a temporary installation
// folder, boxes answered at once (their text still goes to standard error,
// where death tests read it), and the shipped configuration to vary.
#pragma once

#include "core/Installation.h"
#include "platform/MessageBox.h"
#include "settings/Config.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace apptest {

inline std::string ShippedConfig()
{
    return testsupport::ReadFile(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml");
}

// The entry element of key (from its '<' to its "/>") taken out.
inline std::string WithoutKey(std::string xml, const std::string& key)
{
    const std::size_t at = xml.find("Key=\"" + key + "\"");
    if (at == std::string::npos)
        return xml;
    const std::size_t start = xml.rfind('<', at);
    const std::size_t end = xml.find("/>", at);
    xml.erase(start, end + 2 - start);
    return xml;
}

// The Value of key's entry replaced.
inline std::string WithValue(std::string xml, const std::string& key, const std::string& value)
{
    const std::size_t at = xml.find("Key=\"" + key + "\"");
    const std::size_t open = xml.find("Value=\"", at) + 7;
    const std::size_t close = xml.find('"', open);
    xml.replace(open, close - open, value);
    return xml;
}

// A death-test pattern for the box text "text (code)".
inline std::string BoxPattern(const std::string& text, int code)
{
    std::string pattern;
    for (const char c : text + " (" + std::to_string(code) + ")") {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

class AppTest : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SetInstallFolder(m_dir.Path());
        platform::SetMessageBoxRouter([](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
    }
    void TearDown() override
    {
        platform::SetMessageBoxRouter({});
        SetInstallFolder("");
    }

    std::string File(const std::string& name) const { return m_dir / name; }
    void Write(const std::string& name, const std::string& bytes) const { testsupport::WriteFile(m_dir / name, bytes); }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(m_dir / name); }

    testsupport::TempDir m_dir;
};

} // namespace apptest
