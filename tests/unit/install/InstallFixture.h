// Shared set-up of the installation-files tests: a temporary installation
// folder that is also the current directory, a main window object to post
// to, and helpers that build and read trees.
#pragma once

#include "core/Installation.h"
#include "platform/Kernel.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "tests/support/TempDir.h"
#include "ui/SkinControl.h"
#include "ui/UpdaterDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace installtest {

// The window's face is not under test: the posted messages are.
class CNullSkin : public CSkinControl {
public:
    void LoadMovie(int, const std::string&) override {}
    void TGotoFrame(const std::string&, int) override {}
    void SetVariable(const std::string&, const std::string&) override {}
    std::string GetVariable(const std::string&) override { return {}; }
    std::string TGetProperty(const std::string&, int) override { return "0"; }
};

inline void Put(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file under root: relative path -> content (folders end in '/').
// The window's log of status lines is not part of the installation.
inline std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(entry.path(), root).generic_string();
        if (rel == "updater.log")
            continue;
        if (entry.is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = Get(entry.path().string());
    }
    return tree;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetConsoleBoxes(true);
        SetInstallFolder(m_root.Path());
        ASSERT_TRUE(platform::SetCurrentDirectory(m_root.Path()));
        SetConfigText("PrefixError", "Update error");
        SetConfigText("Repairing", "Repairing");
        SetConfigText("Updating", "Updating");
        SetConfigText("Extracting", "Extracting");
        SetConfigText("Merging", "Merging");
    }
    void TearDown() override { platform::SetCurrentDirectory(VH_BINARY_DIR); }

    std::string P(const std::string& rel) const { return m_root / rel; }
    // Empties the installation folder and goes back into it (the folder
    // itself stays: Windows keeps the current folder from being removed).
    void EmptyRoot()
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_root.Path()))
            std::filesystem::remove_all(entry.path());
        ASSERT_TRUE(platform::SetCurrentDirectory(m_root.Path()));
    }
    void Put(const std::string& rel, const std::string& bytes) const { installtest::Put(P(rel), bytes); }
    std::string Get(const std::string& rel) const { return installtest::Get(P(rel)); }
    std::map<std::string, std::string> Tree() const { return installtest::Tree(m_root.Path()); }

    // The values of one message kind posted so far, in order.
    std::vector<platform::WPARAM> Posted(unsigned message)
    {
        std::vector<platform::WPARAM> values;
        platform::MSG msg;
        while (m_queue.PeekMessage(msg)) {
            m_seen.push_back(msg);
        }
        for (const auto& seen : m_seen)
            if (seen.message == message)
                values.push_back(seen.wParam);
        return values;
    }

    testsupport::TempDir m_root;
    CNullSkin m_skin;
    platform::CMessageQueue m_queue;
    CUpdaterDlg m_dlg{m_skin, m_queue};
    std::vector<platform::MSG> m_seen;
};

} // namespace installtest
