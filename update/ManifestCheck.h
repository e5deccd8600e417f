// The check of a signed patch server. When the configuration names the
// operator's public key (PublicKey), the run accepts only what the operator
// signed: the manifest and its signature are fetched before the lists, and
// the run refuses to go on (a box, the end of the process, nothing fetched
// or changed in the game) when either is missing, the signature does not
// verify with that key, the manifest has expired, or its serial is lower
// than the highest this installation accepted (updater.serial.txt). Each
// list must then match its entry, every listed volume must have one, and
// each volume is checked against its entry before it is applied
// (CVolumeDownloads).
//
// Without a key nothing of this happens: no request, no check.
//
// Threads: the update worker.
#pragma once

#include "format/Manifest.h"
#include "update/VolumeFiles.h"

#include <string>

class CPatchServer;
class CRevisionLists;
class IUpdateWindow;

class CManifestCheck {
public:
    CManifestCheck(IUpdateWindow& window, CPatchServer& server, CRevisionLists& lists)
        : m_window(window), m_server(server), m_lists(lists)
    {
    }

    // Whether the configuration names a public key.
    static bool Enabled();

    // Fetches manifest_v2.txt and manifest_v2.sig (manual mode: the copies
    // in the installation folder) and checks them; records a higher serial.
    // False on a stop request; every refusal ends the process.
    bool FetchAndCheck();
    // The list file name as fetched must be the one signed; a mismatch ends
    // the process.
    void CheckList(const std::string& name);
    // Every volume of list must be signed; one that is not ends the process.
    void CheckListed(const VolumeList& list);

    // The accepted manifest (after FetchAndCheck).
    const Manifest& Accepted() const { return m_manifest; }

private:
    [[noreturn]] void Refuse(const char* key, const std::string& detail, int code);

    IUpdateWindow& m_window;
    CPatchServer& m_server;
    CRevisionLists& m_lists;
    Manifest m_manifest;
};
