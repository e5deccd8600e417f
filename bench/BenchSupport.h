// Small pieces the benchmark programs share.
#pragma once

#include "ui/SkinControl.h"

#include <chrono>
#include <string>

namespace bench {

// A skin that shows nothing: the benchmarks drive the engine without a face.
class NullSkin final : public CSkinControl {
public:
    void LoadMovie(int, const std::string&) override {}
    void TGotoFrame(const std::string&, int) override {}
    void SetVariable(const std::string&, const std::string&) override {}
    std::string GetVariable(const std::string&) override { return {}; }
    std::string TGetProperty(const std::string&, int) override { return "0"; }
};

inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace bench
