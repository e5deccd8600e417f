#include "ui/ConsoleSkin.h"

#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "platform/Terminal.h"

#include <algorithm>

namespace {

constexpr auto kBarLineInterval = std::chrono::milliseconds(250);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Bar(int frame, int width)
{
    const int filled = std::clamp(frame, 0, 100) * width / 100;
    std::string bar(static_cast<std::size_t>(width) + 2, '.');
    bar.front() = '[';
    bar.back() = ']';
    bar.replace(1, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
    return bar;
}

} // namespace

CConsoleSkin::CConsoleSkin(platform::CMessageQueue& queue, std::FILE* out, bool lineMode, bool readInput)
    : m_queue(queue), m_out(out), m_lineMode(lineMode)
{
    if (readInput) {
        platform::SetMessageBoxRouter([this](const std::string&, const std::string&, unsigned type) { return AnswerBox(type); });
        m_reader = std::thread([this] { ReadInput(); });
    } else
        m_inputEnded = true;
}

std::unique_ptr<CConsoleSkin> CConsoleSkin::ForProcess(platform::CMessageQueue& queue)
{
    return std::make_unique<CConsoleSkin>(queue, stdout, !platform::StdoutIsTerminal(), platform::StdinIsTerminal());
}

CConsoleSkin::~CConsoleSkin()
{
    if (m_reader.joinable())
        platform::SetMessageBoxRouter({});
    m_stop = true;
    m_boxReady.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

void CConsoleSkin::LoadMovie(int, const std::string&) {}

std::string CConsoleSkin::TGetProperty(const std::string&, int)
{
    return "0";
}

std::string CConsoleSkin::GetVariable(const std::string& name)
{
    const auto it = m_vars.find(name);
    return it == m_vars.end() ? std::string() : it->second;
}

void CConsoleSkin::TGotoFrame(const std::string& target, int frame)
{
    const auto it = m_frames.find(target);
    if (it != m_frames.end() && it->second == frame)
        return;
    m_frames[target] = frame;
    if (m_lineMode) {
        Write("frame: " + platform::ToUtf8(target) + " " + std::to_string(frame) + "\n");
    } else
        Redraw(false);
}

void CConsoleSkin::SetVariable(const std::string& name, const std::string& value)
{
    m_vars[name] = value;
    if (m_lineMode)
        Emit(name, value);
    else
        Redraw(false);
}

void CConsoleSkin::Emit(const std::string& name, const std::string& value)
{
    std::string key;
    if (name == "status")
        key = "status";
    else if (name == "Btn_Up_Text")
        key = "button";
    else if (name == "p1" || name == "p2")
        key = name;
    else
        return;
    const auto printed = m_printed.find(key);
    const std::string last = printed == m_printed.end() ? std::string() : printed->second;
    if (key == "p1" || key == "p2") {
        m_held.erase(key);
        if (value == last)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastBarLine < kBarLineInterval) {
            m_held[key] = value;
            return;
        }
        m_lastBarLine = now;
    }
    if (value == last)
        return;
    m_printed[key] = value;
    Write(key + ": " + platform::ToUtf8(value) + "\n");
}

void CConsoleSkin::Flush()
{
    if (!m_lineMode) {
        Redraw(true);
        return;
    }
    std::string lines;
    for (const auto& [key, value] : m_held) {
        m_printed[key] = value;
        lines += key + ": " + platform::ToUtf8(value) + "\n";
    }
    m_held.clear();
    m_lastBarLine = std::chrono::steady_clock::now();
    Write(lines);
}

void CConsoleSkin::OnIdle()
{
    if (!m_lineMode) {
        if (m_dirty)
            Redraw(false);
        return;
    }
    if (!m_held.empty() && std::chrono::steady_clock::now() - m_lastBarLine >= kBarLineInterval)
        Flush();
}

void CConsoleSkin::Redraw(bool force)
{
    m_dirty = true;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;
    m_dirty = false;
    const int columns = std::max(40, std::min(platform::TerminalColumns(), 120));
    const int barWidth = columns - 20;
    auto frame = [this](const char* clip) {
        const auto it = m_frames.find(clip);
        return it == m_frames.end() ? 0 : it->second;
    };
    auto text = [this](const char* name) { return platform::ToUtf8(GetVariable(name)); };
    std::string block;
    if (m_restartBlock.exchange(false))
        m_drawnLines = 0; // a box was written below: draw under it
    if (m_drawnLines > 0)
        block += "\x1b[" + std::to_string(m_drawnLines) + "F"; // back to the block's first line
    block += "\x1b[J";
    block += Bar(frame("pm1"), barWidth) + " " + text("p1") + "\n";
    block += Bar(frame("pm2"), barWidth) + " " + text("p2") + "\n";
    block += text("status") + "\n";
    block += "< " + text("Btn_Up_Text") + " >   [" + (frame("startdirect") ? "x" : " ") + "] " + text("directlyRunText")
             + "  [" + (frame("windowmode") ? "x" : " ") + "] " + text("windowModeText") + "\n";
    block += "Enter: button  d: " + text("directlyRunText") + "  w: " + text("windowModeText") + "  o: "
             + text("OptionText_Up") + "  h: home  q: " + text("CloseText_Up") + "\n";
    m_drawnLines = 5;
    Write(block);
}

void CConsoleSkin::Write(const std::string& text)
{
    // Once the reader of our output has gone, nothing more is written there;
    // the run goes on.
    if (m_outputBroken || text.empty())
        return;
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
    if (std::ferror(m_out))
        m_outputBroken = true;
}

std::string CConsoleSkin::CommandForInput(const std::string& line)
{
    std::string key = line;
    key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == ' ' || c == '\t'; }), key.end());
    if (key.empty() || key == "b")
        return "Btn";
    if (key == "d")
        return m_frames["startdirect"] ? "donotstartdirect" : "startdirect";
    if (key == "w")
        return m_frames["windowmode"] ? "donotstartwindow" : "startwindow";
    if (key == "o")
        return "option";
    if (key == "h")
        return "home";
    if (key == "q")
        return "close";
    return {};
}

int CConsoleSkin::AnswerBox(unsigned type)
{
    const bool question = (type & 0xF) == platform::MB_YESNO;
    std::unique_lock<std::mutex> lock(m_boxMutex);
    // What was typed before the box opened was not meant as its answer: the
    // bytes not yet read, and the lines read but not yet handled.
    platform::DiscardPendingInput();
    ++m_inputGeneration;
    m_boxAnswers.clear();
    std::fputs(question ? "[y/n] " : "[Enter] ", stderr);
    std::fflush(stderr);
    m_restartBlock = true;
    ++m_boxesWaiting;
    m_boxReady.wait(lock, [this] { return !m_boxAnswers.empty() || m_inputEnded || m_stop; });
    --m_boxesWaiting;
    std::string answer;
    if (!m_boxAnswers.empty()) {
        answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
    }
    if (!question)
        return platform::IDOK;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? platform::IDYES : platform::IDNO;
}

void CConsoleSkin::ReadInput()
{
    while (!m_stop) {
        if (!platform::WaitForInput(100))
            continue;
        // A line is taken and handed on under the box lock, so that a box
        // opening meanwhile either sees it handed on (and drops it) or drops
        // it before it is taken.
        std::lock_guard<std::mutex> lock(m_boxMutex);
        std::string line;
        const auto result = platform::ReadInputLine(line, 0);
        if (result == platform::InputResult::End) {
            m_inputEnded = true;
            m_boxReady.notify_all();
            return;
        }
        if (result != platform::InputResult::Line)
            continue;
        if (m_boxesWaiting > 0) {
            m_boxAnswers.push_back(line);
            m_boxReady.notify_all();
            continue;
        }
        m_queue.PostTask([this, line, generation = m_inputGeneration.load()] {
            // A box opened since the line was typed: it is dropped.
            if (generation != m_inputGeneration.load())
                return;
            const std::string command = CommandForInput(line);
            if (!command.empty())
                FireCommand(command, {});
        });
    }
}
