// The self-patch handover, looked at after each applied volume.
#pragma once

#include "update/VolumeFiles.h"

class IUpdateWindow;

class CSelfPatch {
public:
    explicit CSelfPatch(IUpdateWindow& window) : m_window(window) {}

    // When release/patch/patch.ini asks for it ([SelfPatch] Run not 0):
    // deletes the downloaded volumes of the recorded revisions, starts the
    // game and ends the process. Returns otherwise.
    void CheckSelfPatch(const VolumeList& revisions);

private:
    IUpdateWindow& m_window;
};
