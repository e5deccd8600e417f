#include "app/Updater.h"

#include "core/Installation.h"

#include "app/FlashStandIn.h"
#include "core/FatalError.h"
#include "core/Log.h"
#include "platform/CodePage.h"
#include "platform/Com.h"
#include "platform/Kernel.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "platform/ProcessList.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "ui/MainWindow.h"


namespace {

// The longest executable file name a process entry holds.
constexpr std::size_t kMaxProcessName = 260;

constexpr unsigned kBoxStyle = platform::MB_OK | platform::MB_TOPMOST | platform::MB_SETFOREGROUND;

} // namespace

void CUpdaterCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool isLast)
{
    if (platform::EqualNoCaseMb(param, "manualy"))
        SetManualMode(true);
    // Our own switches come as "--word": the framework has taken one '-'.
    if (isFlag && param == "-console")
        SetConsoleMode(true);
    if (isFlag && param == "-no-browser")
        SetNoBrowser(true);
    CCommandLineInfo::ParseParam(param, isFlag, isLast);
}

CUpdaterApp::CUpdaterApp(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i)
        m_args.emplace_back(argv[i] ? argv[i] : "");
    // The skin host is the control that draws the window: it is there
    // before start-up looks for it, as an installed control would be.
    RegisterFlashStandIn();
}

bool CUpdaterApp::InitInstance()
{
    // A reader of our output that has gone (a closed pipe) ends what we
    // write there, never the run.
    platform::IgnoreBrokenPipes();

    // Every file the updater names is relative to its own folder, whatever
    // folder the player started it from.
    const std::string folder = InstallFolderOf(platform::GetModuleFileName());
    SetInstallFolder(folder);
    platform::SetCurrentDirectory(folder);
    // Every box from here on, refusals included, is in updater.log.
    LogEveryBox();

    // The command line decides the mode and the skin before anything is shown.
    {
        std::vector<const char*> argv;
        for (const auto& arg : m_args)
            argv.push_back(arg.c_str());
        CUpdaterCommandLineInfo info;
        platform::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), info);
    }

    // The settings come before any test that may refuse: the refusals speak
    // with the configured texts.
    LoadConfig();
    LoadOptions();

    // Two copies would write the same files: the second one is refused.
    if (m_mutex.OpenExisting(kUpdaterMutexName))
        FatalError(ConfigText("DuplicatedRunImpossible"), 222);
    if (!m_mutex.Create(kUpdaterMutexName))
        FatalError(ConfigText("DuplicatedRunImpossible"), 225);

    // Without the control that draws the window there is no window to show.
    RegisterFlashPlayer();

    // (Control hosting needs no preparation: the skin host is ours.)

    // A program known to break the game or the update must not run beside it.
    CheckBlockedProgram();

    // A player who asked for the manual mode is told what it does.
    if (IsManualMode())
        platform::MessageBox(ManualModeText(), "", kBoxStyle | platform::MB_ICONINFORMATION);

    // The window runs the update; the process ends when it closes.
    RunMainWindow();
    return false;
}

int CUpdaterApp::ExitInstance()
{
    m_mutex.Close();
    return 0;
}

void RegisterFlashPlayer()
{
    if (platform::CoInitialize() != platform::S_OK)
        FatalError(ConfigText("FailedFlashPlayerInit"), 56);

    platform::IDispatch* control = nullptr;
    if (platform::CoCreateInstance(kFlashClassId, kFlashDispatchId, &control) != platform::S_OK)
        FatalError(ConfigText("FailedFlashPlayerInit"), 62);

    if (control) {
        platform::Variant version;
        const platform::HRESULT hr = control->Invoke(kFlashVersionDispId, {}, &version);
        control->Release();
        // A failed query is no better than an old control: register ours.
        if (platform::SUCCEEDED(hr) && std::holds_alternative<std::int32_t>(version) &&
            std::get<std::int32_t>(version) > 0x70000)
            return;
    }

    platform::CLibrary library;
    if (!library.Load(InstallFolder() + "flash.ocx"))
        FatalError(ConfigText("CannotOpenFlashOCX"), 73);
    using RegisterServer = platform::HRESULT (*)();
    auto registerServer = reinterpret_cast<RegisterServer>(library.Symbol("DllRegisterServer"));
    if (!registerServer)
        FatalError(ConfigText("FailedFlashPlayerInit"), 77);
    registerServer();
    library.Free();
    platform::CoUninitialize();
}

void CheckBlockedProgram()
{
    const auto snapshot = platform::SnapshotProcessNames();
    if (!snapshot)
        return;
    std::vector<std::string> names;
    names.reserve(snapshot->size());
    for (const auto& name : *snapshot)
        names.push_back(platform::ToLowerMb(name.substr(0, kMaxProcessName)));

    const std::string& blocked = ConfigText("Block_msnshell");
    for (const auto& name : names) {
        if (platform::EqualNoCaseMb(name, blocked)) {
            platform::MessageBox(ConfigText("Notice_msnshell"), "", kBoxStyle | platform::MB_ICONEXCLAMATION);
            // A refusal, not a success, for whoever started us.
            platform::ExitProcess(1);
        }
    }
}

std::string InstallFolderOf(const std::string& executablePath)
{
    // A POSIX path of the running program names its folder with '/' alone:
    // a backslash there is part of a folder's name, not a separator.
    if (!executablePath.empty() && executablePath.front() == '/')
        return executablePath.substr(0, executablePath.rfind('/') + 1);
    const platform::PathParts parts = platform::SplitPath(executablePath);
    std::string folder = parts.drive + parts.dir;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    return folder;
}

std::string ManualModeText()
{
    return platform::FromUtf8("\xEC\x88\x98\xEB\x8F\x99\xEC\x9C\xBC\xEB\xA1\x9C \xEA\xB0\xB1\xEC\x8B\xA0"
                              "\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4");
}
