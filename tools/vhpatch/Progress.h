// Progress of long work, shown on standard error.
//
// One CProgress shows one task as "label: done/total unit" or a percentage,
// rewritten in place, at most about ten times a second and only when the
// shown value changes; Finish ends the line. Quiet mode shows nothing.
// Single thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vhpatch {

class CProgress {
public:
    // Silences every CProgress of the process (--quiet).
    static void SetQuiet(bool quiet);
    static bool Quiet();

    CProgress(std::string label, std::uint64_t total, bool bytes);
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Advance(std::uint64_t amount) { Set(m_done + amount); }
    void Set(std::uint64_t done);
    void Finish();

private:
    void Show(bool force);

    std::string m_label;
    std::uint64_t m_total;
    std::uint64_t m_done = 0;
    bool m_bytes;
    bool m_shown = false;
    bool m_finished = false;
    std::string m_lastText;
    std::chrono::steady_clock::time_point m_lastTime;
};

// A line of information on standard error (not in quiet mode).
void Note(const std::string& text);
// A warning on standard error, always shown.
void Warn(const std::string& text);

} // namespace vhpatch
