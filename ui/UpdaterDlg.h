// The main window and the update run: one object, two threads.
//
// CUpdaterDlg is the dialog (its window side runs on the user-interface
// thread: set-up, skin commands, the six message handlers) and the
// CWorkerThread whose Run is the update run (worker thread). The run itself
// is the engine CUpdateRun (update/), which reaches the window only through
// IUpdateWindow, implemented here by the posting operations below; the
// window reaches the worker only through the stop request and
// Suspend/Resume. The two sides share no lock. m_merging is set by the
// package merge and read by the window's close command.
//
// The skin control and the message queue are owned by the caller and must
// outlive the dialog.
#pragma once

#include "core/WorkerThread.h"
#include "platform/MessageQueue.h"
#include "ui/NoticeDlg.h"
#include "update/UpdateRun.h"
#include "update/UpdateWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSkinControl;

// The window messages of the progress and status display.
inline constexpr unsigned WM_UPDATER_FILE_PERCENT = platform::WM_USER + 1001;  // 2025: wParam 0..100
inline constexpr unsigned WM_UPDATER_FILE_BYTES = platform::WM_USER + 1002;    // 2026: done, total (signed 32-bit)
inline constexpr unsigned WM_UPDATER_FILE_COUNT = platform::WM_USER + 1003;    // 2027: done, total
inline constexpr unsigned WM_UPDATER_TOTAL_PERCENT = platform::WM_USER + 1004; // 2028: wParam 0..100
inline constexpr unsigned WM_UPDATER_STATUS = platform::WM_USER + 1005;        // 2029: the status text
inline constexpr unsigned WM_UPDATER_BUTTON_TEXT = platform::WM_USER + 1006;   // 2030: a button text

class CUpdaterDlg : public CWorkerThread, public IUpdateWindow {
public:
    CUpdaterDlg(CSkinControl& skin, platform::CMessageQueue& queue);
    ~CUpdaterDlg() override;

    // ---- window side (user-interface thread) ----------------------------

    // Sets up the window and starts the run, then handles messages until
    // the window ends (the console skin closes it, or a command ends the
    // process). Returns the dialog's result. A skin that cannot be shown
    // (HasFace) ends the process at set-up: FatalError FailedFlashPlayerInit,
    // 62 (the face could not be created).
    int DoModal();
    void OnInitDialog();
    void OnFSCommand(const std::string& command, const std::string& args);
    // Handles one posted message; false when it is not one of ours.
    bool OnMessage(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam);

    // The six handlers; each returns 1.
    long OnFilePercent(platform::WPARAM wParam, platform::LPARAM lParam);
    long OnFileBytes(platform::WPARAM wParam, platform::LPARAM lParam);
    long OnFileCount(platform::WPARAM wParam, platform::LPARAM lParam);
    long OnTotalPercent(platform::WPARAM wParam, platform::LPARAM lParam);
    long OnStatus(platform::WPARAM wParam, platform::LPARAM lParam);
    long OnButtonText(platform::WPARAM wParam, platform::LPARAM lParam);

    // Starts release/vh.exe with "-SERVICE -WINDOWMODE %d"; returns only when
    // it started (else FatalError CannotRunVh_exe, 314).
    void RunGame() override;
    // Starts release/vhConfig.exe; the result is ignored.
    void RunOptionTool();
    // Ends the process with status 0 once the window has shown everything
    // posted so far (any thread; waits at most a moment for the window).
    [[noreturn]] void EndProcess() override;
    // Waits (at most maxMs) until the window has handled everything posted
    // so far; returns at once on the window's own thread.
    void WaitForWindow(unsigned maxMs = 1000) override;

    CSkinControl& Skin() { return m_skin; }

    // ---- posting operations (worker thread; the button text also from the
    // window). Equal consecutive values are not posted twice. ---------------
    void PostTotalPercent(std::int32_t value) override;
    void PostFilePercent(std::int32_t value) override;
    void PostFilePercentOf(std::uint64_t done, std::uint64_t total) override;
    void PostFileProgress(std::int32_t done, std::int32_t total, int mode) override;
    void PostStatus(const std::string& text);
    void SetStatus(const std::string& text, const std::string& detail = {}) override;
    void PostButtonText(const std::string& text) override;

    // ---- what the engine needs besides (worker thread) --------------------
    bool StopRequested() override { return CWorkerThread::StopRequested(); }
    bool IsStopRequested() const override { return m_stopRequested.load(); }
    ExtractionMessages ExtractionTarget() override { return {&m_queue, m_filePercentMessage, m_fileBytesMessage}; }
    void SetMerging(bool on) override { m_merging = on ? 1 : 0; }

    // ---- the update run (worker thread) ----------------------------------
    // Each step is the engine's; these are the run's entry points by the
    // names the window and its tests know.
    void Run() override { m_engine.Run(); }
    bool ReadList(const std::string& name, VolumeList& list) { return m_engine.m_lists.ReadList(name, list); }
    static bool ParseListLine(std::uint32_t installed, std::string_view line, VolumeList& list)
    {
        return ::ParseListLine(installed, line, list);
    }
    bool DownloadList(const std::string& name) { return m_engine.m_lists.DownloadList(name); }
    DownloadResult DownloadVolume(VolumeList& list, std::size_t index)
    {
        return m_engine.m_downloads.DownloadVolume(list, index);
    }
    void ApplyRevisions() { m_engine.m_applier.ApplyRevisions(); }
    void ApplyVolume(std::size_t index) { m_engine.m_applier.ApplyVolume(index); }
    void PrefetchPrepared() { m_engine.m_applier.PrefetchPrepared(); }
    void CheckSelfPatch() { m_engine.m_selfPatch.CheckSelfPatch(m_engine.m_revisions); }
    CUpdateRun& Engine() { return m_engine; }

    // Set by the package merge, read by the window's close command.
    std::atomic<std::int32_t> m_merging{0};
    unsigned m_filePercentMessage = WM_UPDATER_FILE_PERCENT;
    unsigned m_fileBytesMessage = WM_UPDATER_FILE_BYTES;

private:
    CSkinControl& m_skin;
    platform::CMessageQueue& m_queue;
    CNoticeDlg m_notice;
    std::atomic<bool> m_windowActive{false};
    std::thread::id m_windowThread;

    // Last posted values (worker side).
    std::int32_t m_lastTotalPercent = -1;
    std::int32_t m_lastFilePercent = -1;
    std::int32_t m_lastFileProgress = -1;
    // The status line travels as this one string: the window shows the latest
    // text when it handles the message.
    mutable std::mutex m_statusMutex;
    std::string m_lastStatus;

    // Last: the engine refers to this window.
    CUpdateRun m_engine{*this};
};
