// The main window and the update run: one object, two threads.
//
// CUpdaterDlg is the dialog (its window side runs on the user-interface
// thread: set-up, skin commands, the six message handlers) and the
// CWorkerThread whose Run is the update run (worker thread: lists,
// downloads, application, prefetch). The two sides share no lock: the
// worker reaches the window only through the posting operations below,
// the window reaches the worker only through the stop request and
// Suspend/Resume. m_merging is set by the package merge and read by the
// window's close command.
//
// The skin control and the message queue are owned by the caller and must
// outlive the dialog.
#pragma once

#include "app/stdafx.h"
#include "platform/MessageQueue.h"
#include "ui/NoticeDlg.h"
#include "format/PatchVolume.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSkinControl;

namespace platform {
class CInternetSession;
class CHttpConnection;
} // namespace platform

// The window messages of the progress and status display.
inline constexpr unsigned WM_UPDATER_FILE_PERCENT = platform::WM_USER + 1001;  // 2025: wParam 0..100
inline constexpr unsigned WM_UPDATER_FILE_BYTES = platform::WM_USER + 1002;    // 2026: done, total (signed 32-bit)
inline constexpr unsigned WM_UPDATER_FILE_COUNT = platform::WM_USER + 1003;    // 2027: done, total
inline constexpr unsigned WM_UPDATER_TOTAL_PERCENT = platform::WM_USER + 1004; // 2028: wParam 0..100
inline constexpr unsigned WM_UPDATER_STATUS = platform::WM_USER + 1005;        // 2029: the status text
inline constexpr unsigned WM_UPDATER_BUTTON_TEXT = platform::WM_USER + 1006;   // 2030: a button text

class CUpdaterDlg : public CWorkerThread {
public:
    CUpdaterDlg(CSkinControl& skin, platform::CMessageQueue& queue);
    ~CUpdaterDlg() override;

    // ---- window side (user-interface thread) ----------------------------

    // Sets up the window and starts the run, then handles messages until
    // the window ends (the console skin closes it, or a command ends the
    // process). Returns the dialog's result.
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
    void RunGame();
    // Starts release/vhConfig.exe; the result is ignored.
    void RunOptionTool();
    // Ends the process with status 0 once the window has shown everything
    // posted so far (any thread; waits at most a moment for the window).
    [[noreturn]] void EndProcess();
    // Waits (at most maxMs) until the window has handled everything posted
    // so far; returns at once on the window's own thread.
    void WaitForWindow(unsigned maxMs = 1000);

    // The target of the archive extraction's progress messages (2025, 2026).
    platform::CMessageTarget& MessageTarget() { return m_queue; }
    CSkinControl& Skin() { return m_skin; }

    // ---- posting operations (worker thread; the button text also from the
    // window). Equal consecutive values are not posted twice. ---------------
    void PostTotalPercent(std::int32_t value);
    void PostFilePercent(std::int32_t value);
    void PostFilePercentOf(std::uint64_t done, std::uint64_t total);
    void PostFileProgress(std::int32_t done, std::int32_t total, int mode);
    void PostStatus(const std::string& text);
    void SetStatus(const std::string& text, const std::string& detail = {});
    void PostButtonText(const std::string& text);

    // ---- the update run (worker thread) ----------------------------------
    void Run() override;

    // Reads InstallFolder() + name into list (appending) and sorts it; false
    // when the file cannot be opened, a line is rejected, the list is longer
    // than the limit, or a stop was requested.
    bool ReadList(const std::string& name, VolumeList& list);
    // Parses one list line against the installed revision; false when the
    // line is rejected.
    static bool ParseListLine(std::uint32_t installed, const std::string& line, VolumeList& list);

    // true when the list file was fetched completely (manual mode: at once).
    bool DownloadList(const std::string& name);
    // 0 failed, 1 completed with at least one full buffer, 2 completed
    // without one, 3 time-out (call again for the same volume).
    int DownloadVolume(VolumeList& list, std::size_t index);

    void ApplyRevisions(platform::CInternetSession& session);
    void ApplyVolume(std::size_t index);
    void PrefetchPrepared(platform::CInternetSession& session);
    // Hands over to the game when release/patch/patch.ini asks for it (never
    // returns then).
    void CheckSelfPatch();

    // State of the run (worker thread; the window reads m_merging).
    VolumeList m_revisions;
    VolumeList m_prepared;
    std::unique_ptr<platform::CHttpConnection> m_connection;
    std::string m_objectPath;
    std::int32_t m_doneUnits = 0;
    std::int32_t m_totalUnits = 1;
    std::int32_t m_openRetries = 0;
    std::int32_t m_readRetries = 0;
    std::atomic<std::int32_t> m_merging{0};
    unsigned m_filePercentMessage = WM_UPDATER_FILE_PERCENT;
    unsigned m_fileBytesMessage = WM_UPDATER_FILE_BYTES;

private:
    [[noreturn]] void FailList(const char* key, const char* fileName, int code, platform::CInternetSession& session);
    [[noreturn]] void FailDownload(const PatchVolume& volume, int code, platform::CInternetSession& session);
    void CloseConnection(platform::CInternetSession& session);
    bool Stopped();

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
};
