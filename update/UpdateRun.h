// The update run: one pass of the worker thread from the recovery of an
// interrupted run to "Complete" (and the game's start when the player asked
// for it).
//
// The run owns its parts: the connection to the patch server, the lists,
// the volume downloads, the application loop and the self-patch check, all
// talking to the window through IUpdateWindow. A stop request of the player
// ends the run quietly: each step that sees it returns at once, the run
// closes its connection and returns without a box, and the window may start
// a fresh run (which begins with empty lists).
//
// Threads: Run and the parts run on the update worker.
#pragma once

#include "update/ManifestCheck.h"
#include "update/PatchServer.h"
#include "update/PlanProgress.h"
#include "update/RevisionApplier.h"
#include "update/RevisionLists.h"
#include "update/SelfPatch.h"
#include "update/VolumeDownloads.h"
#include "update/VolumeFiles.h"

class IUpdateWindow;

class CUpdateRun {
public:
    explicit CUpdateRun(IUpdateWindow& window);
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    void Run();

    // State of the run.
    VolumeList m_revisions;
    VolumeList m_prepared;
    CPlanProgress m_plan;

    // Its parts.
    CPatchServer m_server;
    CRevisionLists m_lists;
    CManifestCheck m_manifest;
    CVolumeDownloads m_downloads;
    CSelfPatch m_selfPatch;
    CRevisionApplier m_applier;

private:
    [[noreturn]] void FailList(const char* key, const char* fileName, int code);
    bool Stopped();
    bool Quit();

    IUpdateWindow& m_window;
};
