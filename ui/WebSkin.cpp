#include "ui/WebSkin.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "skinhost/SkinHost.h"
#include "ui/BoxLabels.h"

#include <cstdio>
#include <iostream>

const char* const CWebSkin::kCommands[] = {
    "beginDrag", "endDrag", "startdirect", "donotstartdirect", "startwindow", "donotstartwindow",
    "Btn",       "option",  "home",        "close",
};

CWebSkin::CWebSkin() : CWebSkin(Settings{}) {}

CWebSkin::CWebSkin(Settings settings)
    : m_settings(settings), m_host(std::make_unique<CSkinHost>()), m_alive(std::make_shared<bool>(true)),
      m_goneClosePending(std::make_shared<std::atomic<bool>>(false))
{
}

CWebSkin::~CWebSkin()
{
    *m_alive = false;
    if (m_loaded)
        platform::SetMessageBoxRouter({});
    m_host->Stop();
}

std::string CWebSkin::Address() const
{
    return m_loaded ? m_host->Address() : std::string();
}

void CWebSkin::LoadMovie(int /*layer*/, const std::string& url)
{
    if (m_loaded)
        return;
    std::string path = url;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".swf") == 0)
        path.replace(path.size() - 4, 4, ".html");
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string page = slash == std::string::npos ? path : path.substr(slash + 1);

    std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
    m_host->SetCommands(std::move(commands));
    m_host->SetCommandSink([this](const std::string& command, const std::string& args) { Deliver(command, args); });
    m_host->SetKeySink([this](const std::string& key) {
        platform::CMessageQueue* queue = platform::MainQueue();
        if (!queue)
            return;
        queue->PostTask([this, alive = m_alive, key] {
            if (*alive)
                OnKey(key);
        });
    });
    m_host->SetGoneSink(
        [this] {
            // The sink repeats while the page stays gone; one close at a time.
            platform::CMessageQueue* queue = platform::MainQueue();
            if (!queue || m_goneClosePending->exchange(true))
                return;
            queue->PostTask([this, alive = m_alive, pending = m_goneClosePending] {
                if (*alive)
                    FireCommand("close", "");
                *pending = false;
            });
        },
        m_settings.goneGraceMs);

    m_host->SetBoxLabels(ChooseBoxLabels());

    std::string error;
    if (!m_host->Start(folder, page, error)) {
        // Like a movie that does not load: the window has no face and every
        // clip reads 0. The window decides what that means; the reason is
        // for the log and the terminal.
        LogPrintf("skin: %s", error.c_str());
        std::fprintf(stderr, "vhupdater: the skin could not be shown: %s\n", error.c_str());
        m_hasFace = false;
        return;
    }
    m_loaded = true;

    CSkinHost* host = m_host.get();
    platform::SetMessageBoxRouter([host](const std::string& text, const std::string& title, unsigned type) {
        // 0 lets the box show the usual way while no page is connected.
        return host->ShowBox(platform::ToUtf8(text), platform::ToUtf8(title), type).value_or(0);
    });

    if (!m_settings.openBrowser) {
        // The player asked to open it: the address (and its secret) goes to
        // the player's own output, never to a command line.
        std::cout << "vhupdater: skin at " << m_host->Address() << std::endl;
    } else if (!m_host->OpenBrowser()) {
        LogLine("skin: no browser window could be opened");
        std::fprintf(stderr, "vhupdater: no browser window could be opened for the skin\n");
        m_hasFace = false;
        return;
    }
    m_host->WaitForGeometry(m_settings.geometryWaitMs);
}

void CWebSkin::TGotoFrame(const std::string& target, int frame)
{
    m_host->GotoFrame(target, frame);
}

void CWebSkin::SetVariable(const std::string& name, const std::string& value)
{
    m_variables[name] = value;
    m_host->SetVariable(name, platform::ToUtf8(value));
}

std::string CWebSkin::GetVariable(const std::string& name)
{
    const auto it = m_variables.find(name);
    return it == m_variables.end() ? std::string() : it->second;
}

std::string CWebSkin::TGetProperty(const std::string& target, int property)
{
    const auto clip = m_host->ClipGeometry(target);
    if (!clip)
        return "0";
    switch (property) {
    case 0: return std::to_string(clip->x);
    case 1: return std::to_string(clip->y);
    case 8: return std::to_string(clip->width);
    case 9: return std::to_string(clip->height);
    default: return "0";
    }
}

void CWebSkin::Flush()
{
    if (m_loaded)
        m_host->Flush(1000);
}

void CWebSkin::ShowNotice(const std::string& url, int x, int y, int width, int height, bool visible)
{
    m_host->SetNotice(platform::ToUtf8(url), {x, y, width, height}, visible);
}

void CWebSkin::Deliver(const std::string& command, const std::string& args)
{
    platform::CMessageQueue* queue = platform::MainQueue();
    if (!queue)
        return;
    queue->PostTask([this, alive = m_alive, command, args] {
        if (*alive)
            FireCommand(command, platform::FromUtf8(args));
    });
}

void CWebSkin::OnKey(const std::string& key)
{
    if (m_onKey) {
        m_onKey(key);
        return;
    }
    if (key == "Escape")
        FireCommand("close", "");
}
