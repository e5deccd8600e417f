// A skin control that records what the window does to it, for tests of the
// window side without a page or a terminal.
#pragma once

#include "ui/SkinControl.h"

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class RecordingSkin final : public CSkinControl {
public:
    void LoadMovie(int, const std::string& url) override { calls.push_back("LoadMovie " + url); }
    void TGotoFrame(const std::string& target, int frame) override
    {
        frames[target] = frame;
        calls.push_back("TGotoFrame " + target + " " + std::to_string(frame));
    }
    void SetVariable(const std::string& name, const std::string& value) override
    {
        variables[name] = value;
        calls.push_back("SetVariable " + name + "=" + value);
    }
    std::string GetVariable(const std::string& name) override { return variables[name]; }
    std::string TGetProperty(const std::string&, int) override { return "0"; }

    // The page pressing something.
    void Press(const std::string& command) { FireCommand(command, {}); }

    std::vector<std::string> calls;
    std::map<std::string, std::string> variables;
    std::map<std::string, int> frames;
};

} // namespace testsupport
