// Stand-in for a window handle that receives posted messages.
//
// The worker side of the updater (downloads, extraction, merge) never calls a
// window directly: it posts numbered messages with two integer values, which
// the user-interface thread handles in the order posted. Anything that can
// receive such messages implements CMessageTarget.
//
// Contract: PostMessage may be called from any thread, never blocks on the
// receiver, and returns false when the target can no longer take messages.
#pragma once

#include <cstdint>

namespace platform {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr unsigned WM_USER = 1024;

class CMessageTarget {
public:
    virtual ~CMessageTarget() = default;
    virtual bool PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
};

} // namespace platform
