#include "core/Installation.h"

#include "platform/MessageBox.h"

#include <atomic>

namespace {

std::string g_installFolder;
std::atomic<bool> g_manualMode{false};
std::atomic<bool> g_consoleMode{false};
std::atomic<bool> g_noBrowser{false};

} // namespace

// Written once, before any other thread starts.
const std::string& InstallFolder() { return g_installFolder; }

void SetInstallFolder(const std::string& folder) { g_installFolder = folder; }

bool IsManualMode() { return g_manualMode.load(); }
void SetManualMode(bool on) { g_manualMode.store(on); }
bool IsConsoleMode() { return g_consoleMode.load(); }
void SetConsoleMode(bool on)
{
    g_consoleMode.store(on);
    platform::SetConsoleBoxes(on);
}
bool IsNoBrowser() { return g_noBrowser.load(); }
void SetNoBrowser(bool on) { g_noBrowser.store(on); }
