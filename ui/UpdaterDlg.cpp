// CUpdaterDlg, window side: set-up, the skin's commands, the posting
// operations and their handlers.
#include "ui/UpdaterDlg.h"

#include "core/FatalError.h"
#include "core/Installation.h"
#include "core/Log.h"
#include "platform/Kernel.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "ui/SkinControl.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <set>

namespace {

// The skin could not be shown: the control that is the window's face could
// not be created, as when the Flash control is missing (62). An updater
// without a face would run on with nobody to see or end it, and refuse every
// later start as a second copy.
constexpr int kSkinNotShownCode = 62;

// The texts a button message carries stay readable until the window has
// handled it: each distinct text is kept once for the life of the process.
const std::string* InternText(const std::string& text)
{
    // One mutex and set shared by every posting thread; set nodes never move, so a returned
    // address stays valid while later texts are added.
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(mutex);
    // insert returns the existing element for a duplicate, so posting the same label twice gives
    // the same pointer and keeps one copy.
    return &*texts.insert(text).first;
}

std::string Percent(std::int32_t value)
{
    return std::to_string(value) + "%";
}

std::int32_t Signed32(std::uintptr_t value)
{
    // Keeps the low 32 bits of a message parameter and reads them as signed: a posted -1 widens to
    // all ones in WPARAM and comes back as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

} // namespace

CUpdaterDlg::CUpdaterDlg(CSkinControl& skin, platform::CMessageQueue& queue) : m_skin(skin), m_queue(queue) {}

CUpdaterDlg::~CUpdaterDlg() = default;

// ---- posting operations ----------------------------------------------------

void CUpdaterDlg::PostTotalPercent(std::int32_t value)
{
    // Repeats are dropped, so the queue gets one message per change of value, not one per call.
    if (value == m_lastTotalPercent)
        return;
    m_lastTotalPercent = value;
    m_queue.PostMessage(WM_UPDATER_TOTAL_PERCENT, static_cast<platform::WPARAM>(value), 0);
}

void CUpdaterDlg::PostFilePercent(std::int32_t value)
{
    if (value == m_lastFilePercent)
        return;
    m_lastFilePercent = value;
    m_queue.PostMessage(WM_UPDATER_FILE_PERCENT, static_cast<platform::WPARAM>(value), 0);
}

void CUpdaterDlg::PostFilePercentOf(std::uint64_t done, std::uint64_t total)
{
    // Whole percent, rounded down: 512 of 2048 bytes gives 25; nothing done or a total of 0 gives
    // 0 with no division.
    const std::uint64_t value = done == 0 || total == 0 ? 0 : done * 100 / total;
    PostFilePercent(static_cast<std::int32_t>(value));
}

void CUpdaterDlg::PostFileProgress(std::int32_t done, std::int32_t total, int mode)
{
    // Only done is compared, so a new total with an unchanged done posts nothing.
    if (done == m_lastFileProgress)
        return;
    m_lastFileProgress = done;
    const auto w = static_cast<platform::WPARAM>(static_cast<std::uint32_t>(done));
    const auto l = static_cast<platform::LPARAM>(total);
    // Mode 0 reports bytes, mode 1 a file count; any other mode posts nothing.
    if (mode == 0)
        m_queue.PostMessage(WM_UPDATER_FILE_BYTES, w, l);
    else if (mode == 1)
        m_queue.PostMessage(WM_UPDATER_FILE_COUNT, w, l);
}

void CUpdaterDlg::PostStatus(const std::string& text)
{
    {
        // The window thread reads the same text in OnStatus, hence the lock on both sides.
        std::lock_guard<std::mutex> lock(m_statusMutex);
        if (text == m_lastStatus)
            return;
        m_lastStatus = text;
    }
    LogPrintf("status: %s", text.c_str());
    // The message carries no text: the handler reads m_lastStatus, so several posts before it runs
    // show only the latest.
    m_queue.PostMessage(WM_UPDATER_STATUS, 0, 0);
}

void CUpdaterDlg::SetStatus(const std::string& text, const std::string& detail)
{
    // Text "Downloading" with detail "a.pak" gives "Downloading 'a.pak'"; an empty detail leaves
    // the text as it is.
    PostStatus(detail.empty() ? text : text + " '" + detail + "'");
}

void CUpdaterDlg::PostButtonText(const std::string& text)
{
    // The pointer travels in WPARAM; InternText keeps the string alive until OnButtonText reads
    // it, however late.
    m_queue.PostMessage(WM_UPDATER_BUTTON_TEXT, reinterpret_cast<platform::WPARAM>(InternText(text)), 0);
}

// ---- handlers ----------------------------------------------------------------

long CUpdaterDlg::OnFilePercent(platform::WPARAM wParam, platform::LPARAM)
{
    const std::int32_t value = Signed32(wParam);
    m_skin.SetVariable("p2", Percent(value));
    // The bar clip goes to the frame numbered by the percent, e.g. frame 25 at 25%.
    m_skin.TGotoFrame("pm2", value);
    return 1;
}

long CUpdaterDlg::OnFileBytes(platform::WPARAM wParam, platform::LPARAM lParam)
{
    // Bytes are shown in thousands with three decimals: 1536 done of 20480 gives
    // "1.536KB/20.480KB".
    const float factor = 0.001f;
    char text[96];
    std::snprintf(text, sizeof text, "%.3fKB/%.3fKB", static_cast<double>(static_cast<float>(Signed32(wParam)) * factor),
                  static_cast<double>(static_cast<float>(Signed32(static_cast<std::uintptr_t>(lParam))) * factor));
    m_skin.SetVariable("p2", text);
    return 1;
}

long CUpdaterDlg::OnFileCount(platform::WPARAM wParam, platform::LPARAM lParam)
{
    // Three of ten files gives "3/10".
    m_skin.SetVariable("p2", std::to_string(Signed32(wParam)) + "/" + std::to_string(Signed32(static_cast<std::uintptr_t>(lParam))));
    return 1;
}

long CUpdaterDlg::OnTotalPercent(platform::WPARAM wParam, platform::LPARAM)
{
    const std::int32_t value = Signed32(wParam);
    m_skin.SetVariable("p1", Percent(value));
    m_skin.TGotoFrame("pm1", value);
    return 1;
}

long CUpdaterDlg::OnStatus(platform::WPARAM, platform::LPARAM)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        text = m_lastStatus;
    }
    m_skin.SetVariable("status", text);
    return 1;
}

long CUpdaterDlg::OnButtonText(platform::WPARAM wParam, platform::LPARAM)
{
    // A null pointer is ignored; otherwise all three button states get the same text, so the label
    // stays the same on hover and press.
    const auto* text = reinterpret_cast<const std::string*>(wParam);
    if (!text)
        return 1;
    m_skin.SetVariable("Btn_Up_Text", *text);
    m_skin.SetVariable("Btn_Over_Text", *text);
    m_skin.SetVariable("Btn_Down_Text", *text);
    return 1;
}

bool CUpdaterDlg::OnMessage(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam)
{
    // File percent and bytes are matched against the ids OnInitDialog stores, the rest against the
    // fixed constants; false means the message is none of the window's.
    if (message == m_filePercentMessage)
        OnFilePercent(wParam, lParam);
    else if (message == m_fileBytesMessage)
        OnFileBytes(wParam, lParam);
    else if (message == WM_UPDATER_FILE_COUNT)
        OnFileCount(wParam, lParam);
    else if (message == WM_UPDATER_TOTAL_PERCENT)
        OnTotalPercent(wParam, lParam);
    else if (message == WM_UPDATER_STATUS)
        OnStatus(wParam, lParam);
    else if (message == WM_UPDATER_BUTTON_TEXT)
        OnButtonText(wParam, lParam);
    else
        return false;
    return true;
}

// ---- the window --------------------------------------------------------------

void CUpdaterDlg::OnInitDialog()
{
    // Loaded first: every later call reads or sets the skin's clips and variables.
    m_skin.LoadMovie(0, InstallFolder() + "updater.skin.swf");
    // Without a face nobody could see or end the run, so start-up ends here.
    if (!m_skin.HasFace())
        FatalError(ConfigText("FailedFlashPlayerInit"), kSkinNotShownCode);

    // Geometry of the window and of the notice area, from the skin.
    const auto number = [](const std::string& text) { return std::atoi(text.c_str()); };
    // The skin decides the window's size; a page or terminal has no window
    // of ours to move, so the values are only read.
    const int width = number(m_skin.TGetProperty("bgtop", 8));
    // Read from the skin but unused; property 8 is width, 9 height.
    const int height = number(m_skin.TGetProperty("/", 9));
    (void)width;
    (void)height;
    // Properties 0, 1, 8, 9 are x, y, width, height; atoi turns a missing clip's "0" or any
    // non-number into 0.
    const int noticeX = number(m_skin.TGetProperty("notice", 0));
    const int noticeY = number(m_skin.TGetProperty("notice", 1));
    const int noticeWidth = number(m_skin.TGetProperty("notice", 8));
    const int noticeHeight = number(m_skin.TGetProperty("notice", 9));

    // Both bars and their texts start empty before the run begins.
    m_skin.TGotoFrame("pm1", 0);
    m_skin.TGotoFrame("pm2", 0);
    m_skin.SetVariable("p1", "");
    m_skin.SetVariable("p2", "");
    m_skin.SetVariable("status", "");

    m_skin.SetVariable("directlyRunText", ConfigText("DirectlyRun"));
    m_skin.SetVariable("windowModeText", ConfigText("WindowMode"));
    // Posted rather than set, so the label appears once DoModal handles the queue; Btn compares
    // against this text to decide what a click means.
    PostButtonText(ConfigText("Cancel"));
    for (const char* name : {"OptionText_Up", "OptionText_Over", "OptionText_Down"})
        m_skin.SetVariable(name, ConfigText("Option"));
    for (const char* name : {"CloseText_Up", "CloseText_Over", "CloseText_Down"})
        m_skin.SetVariable(name, ConfigText("Close"));

    // The check boxes show the saved options: frame 1 checked, 0 unchecked.
    m_skin.TGotoFrame("windowmode", Options().WindowMode ? 1 : 0);
    m_skin.TGotoFrame("startdirect", Options().DirectlyRun ? 1 : 0);

    for (const char* name : {"HomeURL_UP", "HomeURL_Over", "HomeURL_Down"})
        m_skin.SetVariable(name, ConfigText("Home"));

    // With a skin that offers no notice surface these calls only keep state.
    m_notice.Create(m_skin);
    m_notice.MoveWindow(noticeX, noticeY, noticeWidth, noticeHeight);
    m_notice.SizeBrowser();
    m_notice.ShowWindow(true);

    m_merging = 0;
    m_filePercentMessage = WM_UPDATER_FILE_PERCENT;
    m_fileBytesMessage = WM_UPDATER_FILE_BYTES;
    // Message ids are set and m_merging cleared before Start begins the run, whose progress
    // arrives as the messages handled above.
    Start();
}

void CUpdaterDlg::OnFSCommand(const std::string& command, const std::string&)
{
    LogPrintf("command: %s", command.c_str());
    if (command == "beginDrag" || command == "endDrag")
        return;
    // Each check box saves its option at once and redraws its clip, so the choice survives even if
    // the process ends right after.
    if (command == "startdirect" || command == "donotstartdirect") {
        const bool on = command == "startdirect";
        Options().DirectlyRun = on;
        SaveOptions();
        m_skin.TGotoFrame("startdirect", on ? 1 : 0);
        return;
    }
    if (command == "startwindow" || command == "donotstartwindow") {
        const bool on = command == "startwindow";
        Options().WindowMode = on;
        SaveOptions();
        m_skin.TGotoFrame("windowmode", on ? 1 : 0);
        return;
    }
    if (command == "Btn") {
        // What a click means is read back from the button's label, compared with the configured
        // Cancel, Update and Start texts; any other label does nothing.
        const std::string text = m_skin.GetVariable("Btn_Up_Text");
        if (text == ConfigText("Cancel")) {
            if (!IsRunning())
                return;
            // The run is held while the question is open and resumed afterwards, so it is never
            // left suspended; a No answer lets it continue.
            Suspend();
            const int answer = platform::MessageBox(ConfigText("CancelQuestion"), {},
                                                    platform::MB_YESNO | platform::MB_ICONQUESTION
                                                        | platform::MB_SETFOREGROUND | platform::MB_TOPMOST);
            // The run may have ended on its own while the question was open.
            if (!IsRunning())
                return;
            Resume();
            if (answer == platform::IDYES) {
                Stop(0xFFFFFFFFu);
                // After cancelling, the same button offers Update, which starts a new run.
                PostButtonText(ConfigText("Update"));
            }
        } else if (text == ConfigText("Update")) {
            if (IsRunning())
                return;
            // Update is ignored while a run is going on; the label becomes Cancel before Start.
            PostButtonText(ConfigText("Cancel"));
            Start();
        } else if (text == ConfigText("Start")) {
            RunGame();
            EndProcess();
        }
        return;
    }
    if (command == "option") {
        RunOptionTool();
        return;
    }
    if (command == "home") {
        platform::ShellExecute("open", ConfigText("Home"), {}, {}, platform::SW_SHOWNORMAL);
        return;
    }
    if (command == "close") {
        // While m_merging is nonzero the process is not ended from here and the player gets the
        // merging warning.
        if (!m_merging) {
            LogLine("end: closed by the player");
            // Flushed first so held-back skin output comes out before the exit.
            m_skin.Flush();
            platform::ExitProcess(0);
        }
        platform::MessageBox(ConfigText("MergingWarning"), {},
                             platform::MB_OK | platform::MB_ICONEXCLAMATION | platform::MB_SETFOREGROUND
                                 | platform::MB_TOPMOST);
    }
}

int CUpdaterDlg::DoModal()
{
    // Remembered so EndProcess and WaitForWindow can tell whether they run on the window thread.
    m_windowThread = std::this_thread::get_id();
    m_windowActive = true;
    if (!platform::MainQueue())
        platform::SetMainQueue(&m_queue);
    // Set before OnInitDialog loads the skin, as the skin's handler must be in place before
    // LoadMovie.
    m_skin.SetCommandHandler([this](const std::string& command, const std::string& args) { OnFSCommand(command, args); });
    OnInitDialog();
    platform::MSG msg;
    for (;;) {
        if (!m_queue.PeekMessage(msg, 100)) {
            m_skin.OnIdle();
            // A skin nobody can use closes the window, but only once the run has ended.
            if (m_skin.CloseWhenIdle() && !IsRunning()) {
                // Show what the ended run posted last, then close.
                while (m_queue.PeekMessage(msg, 0)) {
                    if (msg.task)
                        msg.task();
                    else if (msg.message != platform::WM_QUIT)
                        OnMessage(msg.message, msg.wParam, msg.lParam);
                }
                break;
            }
            continue;
        }
        if (msg.task)
            msg.task();
        else if (msg.message == platform::WM_QUIT)
            break;
        else
            OnMessage(msg.message, msg.wParam, msg.lParam);
    }
    // Final flush so the last posted values are shown before the caller decides whether to exit.
    m_skin.Flush();
    m_windowActive = false;
    LogLine("end: window closed");
    return 0;
}

void CUpdaterDlg::WaitForWindow(unsigned maxMs)
{
    // On the window thread the posted task could only run after this returns, so waiting would
    // just use up maxMs; with no active window nobody would run it.
    if (!m_windowActive || std::this_thread::get_id() == m_windowThread)
        return;
    // Shared state outlives this call, so a task run after a timeout still writes to live memory.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    m_queue.PostTask([this, state, done] {
        m_skin.Flush();
        std::lock_guard<std::mutex> lock(state->first);
        *done = true;
        state->second.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->first);
    // Returns once the window thread has flushed or after maxMs, whichever comes first; the
    // predicate covers a notify that came before the wait.
    state->second.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return *done; });
}

void CUpdaterDlg::EndProcess()
{
    LogLine("end: the updater ends");
    // The skin is touched only on the window thread: that thread flushes itself, any other asks it
    // to, with a bounded wait.
    if (std::this_thread::get_id() == m_windowThread)
        m_skin.Flush();
    else
        WaitForWindow();
    platform::ExitProcess(0);
}
