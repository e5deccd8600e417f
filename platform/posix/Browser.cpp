/*
 * Shows an address in a browser window on a desktop. Open writes a page that forwards to the
 * address into a private folder, then starts the first Chromium-family browser it can as an app
 * window with its profile in that folder, or else hands the page to xdg-open. End stops the
 * started process, waits for it and removes the folder. m_page is read and changed only under
 * m_pageMutex.
 */
#include "platform/Browser.h"

#include "platform/posix/PercentEncode.h"
#include "platform/posix/PrivateFiles.h"
#include "platform/posix/Spawn.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kFolderPrefix = "vhupdater-skin-";

// The address with every byte that could end an attribute or a script
// string percent-encoded; an http address is the same address afterwards.
std::string SafeAddress(const std::string& url)
{
    return PercentEncode(url, "-._~:/?#[]@!$&()*+,;=%");
}

std::string ForwardingHtml(const std::string& url)
{
    // The same encoded address feeds both the refresh and the script; location.replace keeps the
    // forwarding page out of the window's history.
    const std::string address = SafeAddress(url);
    return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Varnholt</title>"
           "<script>location.replace(\"" + address + "\");</script>\n";
}

int Spawn(const std::vector<std::string>& args)
{
    SpawnOptions options;
    options.quiet = true;
    options.ownSession = true;
    return SpawnProgram(args, options);
}

} // namespace

CBrowser::~CBrowser()
{
    End();
}

bool CBrowser::Open(const std::string& url)
{
    // A window already started makes Open succeed at once, and the new url is not shown.
    if (m_pid > 0)
        return true;
    // Without a desktop no window can open; the address printed is all.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return false;
    RemoveStalePrivateFolders(kFolderPrefix);
    m_folder = MakePrivateFolder(kFolderPrefix);
    if (m_folder.empty())
        return false;
    const std::string page = m_folder + "/open.html";
    if (!WritePrivateFile(page, ForwardingHtml(url))) {
        End();
        return false;
    }
    {
        std::lock_guard lock(m_pageMutex);
        m_page = page;
    }
    const std::string pageAddress = FileAddress(page);
    // The first of these that FindProgram finds and that starts wins; a failed start moves on to
    // the next name.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const std::string program = FindProgram(name);
        if (program.empty())
            continue;
        const std::string profile = m_folder + "/profile";
        // Each browser gets its own profile folder, open to the user only; when it cannot be made
        // the list is left for xdg-open.
        if (::mkdir(profile.c_str(), 0700) != 0 && errno != EEXIST)
            break;
        m_pid = Spawn({program, "--app=" + pageAddress, "--user-data-dir=" + profile, "--no-first-run",
                       "--no-default-browser-check", "--disable-sync", "--disable-background-networking",
                       "--disable-component-update", "--window-size=900,600"});
        if (m_pid > 0) {
            // Only the app window is owned: End terminates it, while an xdg-open process is only
            // waited for.
            m_owned = true;
            return true;
        }
    }
    const std::string opener = FindProgram("xdg-open");
    if (!opener.empty())
        m_pid = Spawn({opener, pageAddress});
    m_owned = false;
    if (m_pid > 0)
        return true;
    // Nothing started: End removes the page and folder again.
    End();
    return false;
}

void CBrowser::ForgetAddress()
{
    std::lock_guard lock(m_pageMutex);
    if (m_page.empty())
        return;
    ::unlink(m_page.c_str());
    m_page.clear();
}

std::string CBrowser::ForwardingPage() const
{
    std::lock_guard lock(m_pageMutex);
    return m_page;
}

void CBrowser::End()
{
    if (m_pid > 0) {
        const pid_t pid = static_cast<pid_t>(m_pid);
        if (m_owned)
            ::kill(pid, SIGTERM);
        // The opener hands the page on and ends by itself; the app window
        // gets a moment to end cleanly before it is killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int status = 0;
        // Polls every 50 ms for up to 3 seconds; an owned process still running then is killed and
        // reaped, while an opener still running is left alone.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (m_owned) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                }
                break;
            }
            ::usleep(50 * 1000);
        }
        m_pid = -1;
    }
    ForgetAddress();
    if (!m_folder.empty()) {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing, even from the destructor.
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

} // namespace platform
