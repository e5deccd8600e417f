#include "tools/vhpatch/Progress.h"

#include "platform/Terminal.h"

#include <cstdio>

namespace vhpatch {

namespace {
bool g_quiet = false;
int g_redraw = -1; // -1: not decided yet

std::string Amount(std::uint64_t value, bool bytes)
{
    if (!bytes)
        return std::to_string(value);
    char text[32];
    if (value >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", double(value) / double(1ull << 30));
    else if (value >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.1f MiB", double(value) / double(1ull << 20));
    else if (value >= (1ull << 10))
        std::snprintf(text, sizeof text, "%.1f KiB", double(value) / double(1ull << 10));
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(value));
    return text;
}
} // namespace

void CProgress::SetQuiet(bool quiet) { g_quiet = quiet; }
bool CProgress::Quiet() { return g_quiet; }

void CProgress::SetRedraw(bool redraw) { g_redraw = redraw ? 1 : 0; }

bool CProgress::Redraw()
{
    // Progress goes to standard error: redraw only where that is a terminal,
    // so a log or a pipe gets one line per step.
    if (g_redraw < 0)
        g_redraw = platform::StderrIsTerminal() ? 1 : 0;
    return g_redraw == 1;
}

CProgress::CProgress(std::string label, std::uint64_t total, bool bytes)
    : m_label(std::move(label)), m_total(total), m_bytes(bytes)
{
    Show(true);
}

CProgress::~CProgress()
{
    if (m_finished || g_quiet)
        return;
    // An abandoned task (an error on the way) still ends its line, so that
    // the error message starts on a line of its own; a log learns how far
    // it came.
    if (Redraw()) {
        if (m_shown)
            std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, "%s, not finished\n", Text().c_str());
    }
}

void CProgress::Set(std::uint64_t done)
{
    m_done = done;
    Show(false);
}

void CProgress::Finish()
{
    if (m_finished)
        return;
    m_done = m_total;
    if (!g_quiet && !Redraw()) {
        std::fprintf(stderr, "%s\n", Text().c_str());
        std::fflush(stderr);
        m_finished = true;
        return;
    }
    Show(true);
    if (m_shown)
        std::fputc('\n', stderr);
    m_finished = true;
}

std::string CProgress::Text() const
{
    std::string text = m_label + ": " + Amount(m_done, m_bytes) + " of " + Amount(m_total, m_bytes);
    if (m_total > 0)
        text += " (" + std::to_string(m_done * 100 / m_total) + "%)";
    return text;
}

void CProgress::Show(bool force)
{
    if (g_quiet || m_finished || !Redraw())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastTime < std::chrono::milliseconds(100))
        return;
    std::string text = Text();
    if (text == m_lastText)
        return;
    // Blanks wipe what is left of a longer earlier text.
    const std::size_t width = text.size();
    if (m_lastText.size() > width)
        text.append(m_lastText.size() - width, ' ');
    std::fprintf(stderr, "\r%s", text.c_str());
    text.resize(width);
    std::fflush(stderr);
    m_lastText = text;
    m_lastTime = now;
    m_shown = true;
}

void Note(const std::string& text)
{
    if (!g_quiet)
        std::fprintf(stderr, "%s\n", text.c_str());
}

void Warn(const std::string& text)
{
    std::fprintf(stderr, "vhpatch: warning: %s\n", text.c_str());
}

} // namespace vhpatch
