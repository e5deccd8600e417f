/*
 * Builds the console or web skin, runs the updater window on a local message queue made the
 * process's main queue, and ends the process outright if the window closes while an update run is
 * still going on.
 */
#include "ui/MainWindow.h"

#include "core/Installation.h"
#include "platform/Kernel.h"
#include "platform/MessageQueue.h"
#include "ui/ConsoleSkin.h"
#include "ui/UpdaterDlg.h"
#include "ui/WebSkin.h"

#include <memory>

void RunMainWindow()
{
    platform::CMessageQueue queue;
    // Set before any skin exists, so whatever a skin posts lands on this queue.
    platform::SetMainQueue(&queue);
    std::unique_ptr<CSkinControl> skin;
    if (IsConsoleMode()) {
        skin = CConsoleSkin::ForProcess(queue);
    } else {
        CWebSkin::Settings settings;
        settings.openBrowser = !IsNoBrowser();
        skin = std::make_unique<CWebSkin>(settings);
    }
    CUpdaterDlg dialog(*skin, queue);
    dialog.DoModal();
    // The window never ends under a running update: the process ends with it.
    if (dialog.IsRunning()) {
        skin->Flush();
        platform::ExitProcess(0);
    }
    // Reached only with no run going on; cleared before the local queue is destroyed.
    platform::SetMainQueue(nullptr);
}
