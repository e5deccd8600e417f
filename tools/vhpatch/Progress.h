// Progress of long work, shown on standard error.
//
// One CProgress shows one task as "label: done of total (percent)". On a
// terminal the line is rewritten in place ('\r'), at most about ten times a
// second and only when the shown value changes; Finish ends the line. When
// the output goes to a file or a pipe (a log), each task writes one line
// instead, when it ends: finished, or abandoned on an error with how far it
// came. Quiet mode shows nothing. Single thread.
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
    // Rewritten lines (a terminal) or one line per task (a log). Until set,
    // decided by whether the tool's output goes to a terminal.
    static void SetRedraw(bool redraw);
    static bool Redraw();

    CProgress(std::string label, std::uint64_t total, bool bytes);
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Advance(std::uint64_t amount) { Set(m_done + amount); }
    void Set(std::uint64_t done);
    void Finish();

private:
    void Show(bool force);
    std::string Text() const;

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
