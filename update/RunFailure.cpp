#include "update/RunFailure.h"

#include "core/FatalError.h"
#include "settings/Config.h"
#include "update/PatchServer.h"
#include "update/UpdateWindow.h"

void FailRun(IUpdateWindow& window, CPatchServer& server, const std::string& stepText, const std::string& message,
             int code)
{
    server.Close();
    window.SetStatus(stepText, ConfigText("Fail"));
    window.WaitForWindow(1000);
    FatalError(message, code);
}
