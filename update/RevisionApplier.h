// The application loop of the update run: download, apply, settle and
// record each listed volume in order; then fetch at most one new prepared
// volume ahead.
//
// Threads: the update worker.
#pragma once

#include "update/VolumeFiles.h"

#include <cstddef>

class CPatchServer;
class CSelfPatch;
class CVolumeDownloads;
class IUpdateWindow;
struct CPlanProgress;

class CRevisionApplier {
public:
    struct Parts {
        IUpdateWindow& window;
        CPatchServer& server;
        CVolumeDownloads& downloads;
        CSelfPatch& selfPatch;
        CPlanProgress& plan;
    };

    CRevisionApplier(const Parts& parts, VolumeList& revisions, VolumeList& prepared)
        : m_parts(parts), m_revisions(revisions), m_prepared(prepared)
    {
    }

    // Every listed volume in order; returns at the end of the list or on a
    // stop request. A download that fails ends the process (855).
    void ApplyRevisions();
    // Applies one listed volume: for a revision's ".zip", its archive over
    // the installation; then settles the working copies and, for the ".zip",
    // records the revision. A failure ends the process (987); a damaged
    // patch first deletes the revision's volumes so that the next run
    // fetches them again.
    void ApplyVolume(std::size_t index);
    // Downloads the prepared volumes up to the first one that took a real
    // transfer; nothing when the installation has reached them. A failure
    // ends the process (936).
    void PrefetchPrepared();

private:
    bool Stopped();
    [[noreturn]] void FailDownload(const PatchVolume& volume, int code);

    Parts m_parts;
    VolumeList& m_revisions;
    VolumeList& m_prepared;
};
