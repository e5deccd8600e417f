// The console skin: the window's face in a terminal (selected with
// --console).
//
// On a terminal it redraws a small block: the two bars from "pm1"/"pm2"
// with their texts "p1"/"p2", the status line, the main button's text and
// the two check boxes; lines typed on standard input send the skin's
// commands (Enter: the main button; d: start directly; w: window mode;
// o: option; h: home; q: close).
//
// When standard output is not a terminal it writes one line per change
// instead, for logs and scripts: "status: TEXT", "button: TEXT",
// "p1: TEXT", "p2: TEXT" (at most a few per second; the last value of each
// always comes out) and "frame: CLIP N". Texts are converted to UTF-8.
//
// When standard input is not a terminal, or reaches its end, nobody can
// press anything: CloseWhenIdle becomes true and the window closes once the
// update run has ended.
//
// While it reads the terminal, the skin also answers the message boxes of
// every thread (their text goes to standard error as always): the next line
// typed answers the box (y for Yes), so that a box and the keys never
// compete for the same input. What was typed before a box opened (bytes not
// yet read, lines not yet handled) is dropped when it opens, so that a spare
// line never answers it. When the input ends, an open box gets OK or No.
//
// When the reader of its output has gone (a closed pipe), the skin stops
// writing; the run goes on.
//
// Threads: the CSkinControl members run on the user-interface thread; a
// reader thread of its own waits for input lines and posts the commands to
// the user-interface queue, or hands a line to the box that waits for it.
#pragma once

#include "ui/SkinControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace platform {
class CMessageQueue;
}

class CConsoleSkin final : public CSkinControl {
public:
    // out: where lines or the block go (standard output normally).
    // interactive/lineMode: taken from the terminal when not given.
    CConsoleSkin(platform::CMessageQueue& queue, std::FILE* out, bool lineMode, bool readInput);
    static std::unique_ptr<CConsoleSkin> ForProcess(platform::CMessageQueue& queue);
    ~CConsoleSkin() override;

    void LoadMovie(int layer, const std::string& url) override;
    void TGotoFrame(const std::string& target, int frame) override;
    void SetVariable(const std::string& name, const std::string& value) override;
    std::string GetVariable(const std::string& name) override;
    std::string TGetProperty(const std::string& target, int property) override;
    void Flush() override;
    void OnIdle() override;
    bool CloseWhenIdle() const override { return m_inputEnded.load(); }

    // The command a typed line stands for ("" for none); runs on the
    // user-interface thread.
    std::string CommandForInput(const std::string& line);

private:
    void ReadInput();
    int AnswerBox(unsigned type);
    void Emit(const std::string& name, const std::string& value);
    void Redraw(bool force);
    void Write(const std::string& text);

    platform::CMessageQueue& m_queue;
    std::FILE* m_out;
    bool m_lineMode;
    std::map<std::string, std::string> m_vars;
    std::map<std::string, int> m_frames;
    std::map<std::string, std::string> m_printed;  // line mode: what was written last
    std::map<std::string, std::string> m_held;     // line mode: bar texts not yet written
    std::chrono::steady_clock::time_point m_lastBarLine{};
    std::chrono::steady_clock::time_point m_lastDraw{};
    int m_drawnLines = 0;
    bool m_dirty = false;
    bool m_outputBroken = false;
    std::atomic<bool> m_inputEnded{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_restartBlock{false};
    // Counts the boxes opened: a typed line handed on before the latest one
    // opened is dropped.
    std::atomic<unsigned> m_inputGeneration{0};
    std::mutex m_boxMutex;
    std::condition_variable m_boxReady;
    int m_boxesWaiting = 0;
    std::deque<std::string> m_boxAnswers;
    std::thread m_reader;
};
