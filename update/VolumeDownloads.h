// The download of patch volumes: resumed from the bytes on disk, retried up
// to five times per kind of time-out (opening, reading) over the whole run,
// with file progress and one plan unit per completed volume.
//
// A server that stalls or drips (less than 1 KiB within one receive
// time-out, which the HTTP client counts as a time-out) ends in bounded
// time. With the run's 5000 ms time-outs one try takes at most about 20 s
// (connect 5 s, send 5 s, the answer's headers 5 s, the 100 ms pause, one
// read 5 s), and what came is kept for the next try:
//   - a dripping body: 6 tries of at most about 5 s each, then the failure;
//   - dripping headers: 6 tries of at most 15 s each;
//   - a server that alternates the two on purpose: a successful open resets
//     the opening count, so at most 5 opening time-outs before each of the
//     6 reading tries, 36 tries of at most about 20 s (12 minutes).
//
// Threads: the update worker.
#pragma once

#include "format/Manifest.h"
#include "update/VolumeFiles.h"

#include <cstdint>

class CPatchServer;
class IUpdateWindow;
struct CPlanProgress;

// The numbers are the ones the update run has always logged.
enum class DownloadResult {
    Failed = 0,                   // a failure, or a stop request
    CompletedWithTransfer = 1,    // complete, at least one full buffer came
    CompletedWithoutTransfer = 2, // complete without a full buffer (manual mode too)
    TimedOut = 3,                 // call again for the same volume
};

class CVolumeDownloads {
public:
    CVolumeDownloads(IUpdateWindow& window, CPatchServer& server, CPlanProgress& plan)
        : m_window(window), m_server(server), m_plan(plan)
    {
    }

    // Downloads list[index] into the installation folder under its own name.
    // With a manifest (CheckAgainst), the complete file must have the size
    // and SHA-256 signed for it (in manual mode too, where nothing is
    // fetched): one that does not is deleted and the run ends with the
    // damaged-patch box, before anything of it is applied.
    DownloadResult DownloadVolume(VolumeList& list, std::size_t index);
    // The signed manifest volumes are checked against; null (the default):
    // no check.
    void CheckAgainst(const Manifest* manifest) { m_manifest = manifest; }

    std::int32_t m_openRetries = 0;
    std::int32_t m_readRetries = 0;

private:
    void CheckLocalVolume(const std::string& name);
    void CheckVolume(const std::string& name, std::uint64_t size, const platform::Sha256Digest& digest);

    IUpdateWindow& m_window;
    CPatchServer& m_server;
    CPlanProgress& m_plan;
    const Manifest* m_manifest = nullptr;
};
