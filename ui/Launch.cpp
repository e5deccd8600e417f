// Starting the game and its settings tool, both in release/ below the
// installation folder.
#include "core/FatalError.h"
#include "core/Installation.h"
#include "core/Log.h"
#include "platform/Shell.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "ui/UpdaterDlg.h"

// The window-mode flag comes from the saved options, giving "-SERVICE -WINDOWMODE 1" when
// WindowMode is on and "-WINDOWMODE 0" otherwise; the game runs with release/ as its working
// folder.
void CUpdaterDlg::RunGame()
{
    const std::string arguments = "-SERVICE -WINDOWMODE " + std::to_string(Options().WindowMode ? 1 : 0);
    const std::string folder = InstallFolder() + "release/";
    const std::string program = InstallFolder() + "release/vh.exe";
    const std::intptr_t result = platform::ShellExecute("open", program, arguments, folder, platform::SW_SHOWNORMAL);
    LogPrintf("start game: %s %s: %ld", program.c_str(), arguments.c_str(), static_cast<long>(result));
    // The result is logged first, then any value of 32 or less counts as failure here and ends
    // start-up through FatalError with code 314.
    if (result <= 32)
        FatalError(ConfigText("CannotRunVh_exe"), 314);
}

void CUpdaterDlg::RunOptionTool()
{
    const std::string folder = InstallFolder() + "release/";
    const std::intptr_t result =
        platform::ShellExecute("open", InstallFolder() + "release/vhConfig.exe", {}, folder, platform::SW_SHOWNORMAL);
    // The settings tool's result is only logged; a failed start leaves the updater running.
    LogPrintf("start settings tool: %ld", static_cast<long>(result));
}
