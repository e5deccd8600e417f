// The start-up of the updater: the application object, the command line,
// the Flash control check, the blocked-program check and the manual-mode
// notice.
#pragma once

#include "platform/CommandLine.h"
#include "platform/NamedMutex.h"

#include <string>
#include <vector>

// The single-instance mutex of the updater.
inline constexpr const char* kUpdaterMutexName = "vhUpdater$%&%%^@&^*($#";

// The command-line words: "manualy" (any letter case, also after '-' or
// '/') sets manual mode; "--console" and "--no-browser" choose the skin.
class CUpdaterCommandLineInfo : public platform::CCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool isFlag, bool isLast) override;
};

// The application: start-up in InitInstance, the end in ExitInstance.
// Runs on the main thread, which becomes the user-interface thread.
class CUpdaterApp {
public:
    CUpdaterApp(int argc, const char* const* argv);

    // Runs the start-up and the main window; false when the window has
    // closed. Refusals end the process and do not return.
    bool InitInstance();
    // Closes the mutex; the result is the process's exit status.
    int ExitInstance();

private:
    std::vector<std::string> m_args;
    platform::CNamedMutex m_mutex;
};

// Makes sure the Flash control is usable: the installed one when it reports
// a version above 7.0, else the registration of flash.ocx in the
// installation folder. Ends the process on failure (56, 62, 73, 77).
void RegisterFlashPlayer();

// Ends the process after the Notice_msnshell box when a process of the
// Block_msnshell name runs (any letter case).
void CheckBlockedProgram();

// The installation folder of an executable: its drive and directory, every
// '\' turned into '/', ending in '/'. A POSIX path (from the root) keeps its
// backslashes: there they belong to folder names.
std::string InstallFolderOf(const std::string& executablePath);

// The fixed text of the manual-mode notice, in the process's code page.
std::string ManualModeText();
