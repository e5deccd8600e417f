// Finding a name in a folder without regard to case, without reading the
// whole folder for every name.
//
// A folder's listing is read once and remembered, keyed by the folder's
// device and inode, together with its modification and change times: any
// change of its entries moves them, and the listing is read again. Changes
// this process makes itself through the platform's file functions keep the
// listing current instead (NoteFolderChange), so that writing thousands of
// new files into one folder costs one read of it, not one per file. A
// change by another process in the same clock tick as one of ours can go
// unseen; nothing else writes into the installation while the updater runs.
//
// Threads: any; the listings are shared under a lock.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>
#include <time.h>

namespace platform {

// What identifies a folder and the state of its entries.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool valid = false;
};

// The stamp of the folder open as folderFd, or (folderFd < 0) named by
// folderPath; invalid when it cannot be read.
FolderStamp StampFolder(int folderFd, const std::string& folderPath);
FolderStamp StampOf(const struct stat& info);

// The entry of the folder whose name equals name without regard to case
// (ASCII letters; double-byte characters whole, in the process's code
// page); of several, the first in byte order. Empty when none does or the
// folder cannot be read. stamp: the folder's current stamp.
std::string MatchNoCase(int folderFd, const std::string& folderPath, const FolderStamp& stamp,
                        std::string_view name);

// After this process removed and/or added one entry of the folder (either
// may be empty): before is the folder's stamp taken just before the change.
// A remembered listing that was current then is brought up to date; any
// other is forgotten.
void NoteFolderChange(const FolderStamp& before, int folderFd, const std::string& folderPath,
                      std::string_view removed, std::string_view added);

} // namespace platform
