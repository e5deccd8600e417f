// The web skin: the skin control over the skin host. The skin is the page
// updater.skin.html of the installation folder, shown in a browser window.
//
// LoadMovie starts the host on the folder of the given file (a ".swf" name
// is taken as the ".html" beside it), opens a browser on the page (or, when
// told not to, prints the page's address on standard output for the player
// to open), and waits a bounded time for the page's first geometry report,
// so that TGetProperty answers with the loaded skin's clips ("0" for a clip
// the page lacks). When the page is missing or no browser could be opened,
// the skin has no face (HasFace); its reason goes to the log and to
// standard error.
//
// Boxes in the page label their buttons as ChooseBoxLabels says.
//
// SetVariable and TGotoFrame reach the page at once; GetVariable answers
// what was last set. Texts are converted from the configuration's code page
// to UTF-8 for the page.
//
// The page's commands, and "close" when the page has been gone for the grace
// time, are posted to the user-interface queue and reach the command handler
// there. Keys the page reports go to the key handler; without one, Escape
// is taken as the "close" command (so that the window never ends while its
// update run goes on) and Enter does nothing.
//
// While the skin is loaded, message boxes of every thread are shown in the
// page when one is connected.
//
// Threads: the members of CSkinControl and CNoticeSurface on the
// user-interface thread only.
#pragma once

#include "ui/NoticeDlg.h"
#include "ui/SkinControl.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CSkinHost;

class CWebSkin final : public CSkinControl, public CNoticeSurface {
public:
    struct Settings {
        bool openBrowser = true;
        unsigned geometryWaitMs = 30000;
        unsigned goneGraceMs = 4000;
    };
    using KeyHandler = std::function<void(const std::string& key)>;

    CWebSkin();
    explicit CWebSkin(Settings settings);
    ~CWebSkin() override;

    void LoadMovie(int layer, const std::string& url) override;
    void TGotoFrame(const std::string& target, int frame) override;
    void SetVariable(const std::string& name, const std::string& value) override;
    std::string GetVariable(const std::string& name) override;
    std::string TGetProperty(const std::string& target, int property) override;
    // Waits a moment until the page has been sent every change so far.
    void Flush() override;
    bool HasFace() const override { return m_hasFace; }

    void ShowNotice(const std::string& url, int x, int y, int width, int height, bool visible) override;

    void SetKeyHandler(KeyHandler handler) { m_onKey = std::move(handler); }

    // The page's address; empty until LoadMovie succeeded.
    std::string Address() const;
    // The names the page may send.
    static const char* const kCommands[];

private:
    void Deliver(const std::string& command, const std::string& args);
    void OnKey(const std::string& key);

    Settings m_settings;
    std::unique_ptr<CSkinHost> m_host;
    bool m_loaded = false;
    bool m_hasFace = true;
    std::map<std::string, std::string> m_variables;
    KeyHandler m_onKey;
    // Shared with tasks posted to the queue: false once the skin is gone.
    std::shared_ptr<bool> m_alive;
    // A "close" for a gone page waits in the queue or runs.
    std::shared_ptr<std::atomic<bool>> m_goneClosePending;
};
