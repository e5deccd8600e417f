#include "core/FatalError.h"

#include "platform/Kernel.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"

void FatalError(const std::string& message, int code)
{
    // A waiting quit would close the box before the player has seen it.
    if (platform::CMessageQueue* queue = platform::MainQueue())
        queue->RemoveQuit();

    const std::string text = message + " (" + std::to_string(code) + ")";
    platform::MessageBox(text, "",
                         platform::MB_OK | platform::MB_ICONEXCLAMATION | platform::MB_TOPMOST |
                             platform::MB_SETFOREGROUND);
    // A parent process must be able to tell a refusal from a normal end.
    platform::ExitProcess(1);
}
