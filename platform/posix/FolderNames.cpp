#include "platform/posix/FolderNames.h"

#include "platform/CodePage.h"

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// Above this many remembered names every listing is forgotten: memory stays
// bounded whatever the installation holds.
constexpr std::size_t kMaxRememberedNames = 1u << 20;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameState(const FolderStamp& a, const FolderStamp& b)
{
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

struct FolderKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderKey&) const = default;
};

struct FolderKeyHash {
    std::size_t operator()(const FolderKey& key) const noexcept
    {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.inode) * 1000003u ^
                                               static_cast<unsigned long long>(key.device));
    }
};

// One folder's names, by their lower-case form.
struct Listing {
    FolderStamp stamp;
    int codePage = 0;
    std::size_t count = 0;
    std::unordered_map<std::string, std::vector<std::string>> byKey;

    void Add(std::string name)
    {
        std::vector<std::string>& names = byKey[ToLowerMb(name)];
        for (const std::string& known : names)
            if (known == name)
                return;
        names.push_back(std::move(name));
        ++count;
    }

    void Remove(std::string_view name)
    {
        const auto found = byKey.find(ToLowerMb(name));
        if (found == byKey.end())
            return;
        std::vector<std::string>& names = found->second;
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (*it == name) {
                names.erase(it);
                --count;
                break;
            }
        }
        if (names.empty())
            byKey.erase(found);
    }

    std::string Match(std::string_view name) const
    {
        const auto found = byKey.find(ToLowerMb(name));
        if (found == byKey.end())
            return {};
        std::string best;
        for (const std::string& candidate : found->second)
            if (EqualNoCaseMb(candidate, name) && (best.empty() || candidate < best))
                best = candidate;
        return best;
    }
};

struct Listings {
    std::mutex lock;
    std::unordered_map<FolderKey, Listing, FolderKeyHash> folders;
    std::size_t names = 0;

    void Forget(decltype(folders)::iterator it)
    {
        names -= it->second.count;
        folders.erase(it);
    }
};

Listings& Remembered()
{
    static Listings listings;
    return listings;
}

// Reads the folder's names; false when it cannot be read.
bool ReadListing(int folderFd, const std::string& folderPath, Listing& listing)
{
    const int fd = folderFd >= 0 ? openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : open(folderPath.empty() ? "." : folderPath.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            listing.Add(std::string(name));
    }
    closedir(dir);
    return true;
}

} // namespace

FolderStamp StampOf(const struct stat& info)
{
    FolderStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    stamp.valid = S_ISDIR(info.st_mode);
    return stamp;
}

FolderStamp StampFolder(int folderFd, const std::string& folderPath)
{
    struct stat info{};
    const int result = folderFd >= 0 ? fstat(folderFd, &info)
                                     : stat(folderPath.empty() ? "." : folderPath.c_str(), &info);
    return result == 0 ? StampOf(info) : FolderStamp{};
}

std::string MatchNoCase(int folderFd, const std::string& folderPath, const FolderStamp& stamp,
                        std::string_view name)
{
    Listings& listings = Remembered();
    const int codePage = GetCodePage();
    if (stamp.valid) {
        std::lock_guard<std::mutex> guard(listings.lock);
        const auto found = listings.folders.find({stamp.device, stamp.inode});
        if (found != listings.folders.end()) {
            if (SameState(found->second.stamp, stamp) && found->second.codePage == codePage)
                return found->second.Match(name);
            listings.Forget(found);
        }
    }

    Listing listing;
    listing.codePage = codePage;
    if (!ReadListing(folderFd, folderPath, listing))
        return {};
    std::string match = listing.Match(name);
    // Remembered only when the folder did not change while it was read.
    const FolderStamp after = StampFolder(folderFd, folderPath);
    if (stamp.valid && SameState(stamp, after)) {
        listing.stamp = after;
        std::lock_guard<std::mutex> guard(listings.lock);
        if (listings.names + listing.count > kMaxRememberedNames) {
            listings.folders.clear();
            listings.names = 0;
        }
        if (listing.count <= kMaxRememberedNames) {
            listings.names += listing.count;
            listings.folders.insert_or_assign({stamp.device, stamp.inode}, std::move(listing));
        }
    }
    return match;
}

void NoteFolderChange(const FolderStamp& before, int folderFd, const std::string& folderPath,
                      std::string_view removed, std::string_view added)
{
    if (!before.valid)
        return;
    const FolderStamp after = StampFolder(folderFd, folderPath);
    Listings& listings = Remembered();
    std::lock_guard<std::mutex> guard(listings.lock);
    const auto found = listings.folders.find({before.device, before.inode});
    if (found == listings.folders.end())
        return;
    Listing& listing = found->second;
    if (!SameState(listing.stamp, before) || !after.valid || after.inode != before.inode ||
        after.device != before.device) {
        listings.Forget(found);
        return;
    }
    listings.names -= listing.count;
    if (!removed.empty())
        listing.Remove(removed);
    if (!added.empty())
        listing.Add(std::string(added));
    listing.stamp = after;
    listings.names += listing.count;
}

} // namespace platform
