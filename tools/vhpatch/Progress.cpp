#include "tools/vhpatch/Progress.h"

#include <cstdio>

namespace vhpatch {

namespace {
bool g_quiet = false;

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

CProgress::CProgress(std::string label, std::uint64_t total, bool bytes)
    : m_label(std::move(label)), m_total(total), m_bytes(bytes)
{
    Show(true);
}

CProgress::~CProgress()
{
    // An abandoned task (an error on the way) still ends its line, so that
    // the error message starts on a line of its own.
    if (m_shown && !m_finished)
        std::fputc('\n', stderr);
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
    Show(true);
    if (m_shown)
        std::fputc('\n', stderr);
    m_finished = true;
}

void CProgress::Show(bool force)
{
    if (g_quiet || m_finished)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastTime < std::chrono::milliseconds(100))
        return;
    std::string text = m_label + ": " + Amount(m_done, m_bytes) + " of " + Amount(m_total, m_bytes);
    if (m_total > 0)
        text += " (" + std::to_string(m_done * 100 / m_total) + "%)";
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
