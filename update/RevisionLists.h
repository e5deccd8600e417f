// The server's two lists, revisions_v2.txt and prepare_revision_v2.txt:
// fetched whole into the installation folder, then read into sorted volume
// lists that keep only revisions newer than the installed one.
//
// Threads: the update worker.
#pragma once

#include "update/VolumeFiles.h"

#include <string>

class CPatchServer;
class IUpdateWindow;

class CRevisionLists {
public:
    CRevisionLists(IUpdateWindow& window, CPatchServer& server) : m_window(window), m_server(server) {}

    // Fetches the list file name (no resume, no retry) into the
    // installation folder; true when it came completely. Manual mode: true
    // at once, nothing is fetched. A file larger than limit is refused
    // before any of it is written (the manifest of a signed server and its
    // signature come the same way, with limits of their own).
    bool DownloadList(const std::string& name, std::uint64_t limit = kMaxListBytes);
    // Reads InstallFolder() + name into list (appending) and sorts it; a
    // byte-order mark before the first line is passed over. False when the
    // file cannot be opened, a line is rejected, the list is longer than the
    // limit, or a stop was requested.
    bool ReadList(const std::string& name, VolumeList& list);

private:
    IUpdateWindow& m_window;
    CPatchServer& m_server;
};
