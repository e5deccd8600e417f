// Working copies of many files committed together.
//
// Committing each new file on its own costs two flushes (its data, then its
// folder), which dominates an update of thousands of small files. A batch
// keeps the order of a single commit for all its files at once: every copy
// of the batch is written first; then the data of all of them is made
// durable together (platform::FlushFiles); then each copy gets the
// installed file's permission bits and is moved into place, the installed
// file kept as its backup (CWorkingCopy); then each folder that changed is
// flushed once. Nothing reaches its final name before its data is durable,
// so a crash at any point leaves what the recovery at the next start
// settles: copies deleted and backups restored, or the new files in place.
//
// A copy that is not committed is deleted when the batch goes out of scope.
// Failures raise platform::CBigFileException with the platform's error.
// Threads: the update worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class CWriteBatch {
public:
    // A batch commits itself when it holds this many files or bytes; one
    // flush of the file system for thousands of files, and memory bounded.
    static constexpr std::size_t kMaxFiles = 4096;
    static constexpr std::uint64_t kMaxBytes = 512ull << 20;

    CWriteBatch() = default;
    ~CWriteBatch();
    CWriteBatch(const CWriteBatch&) = delete;
    CWriteBatch& operator=(const CWriteBatch&) = delete;

    // True when target (compared without regard to case) waits in the
    // batch: commit before writing it again, so that the second write finds
    // the first in place.
    bool Holds(const std::string& target) const;
    // Registers the file at target, of size bytes, and gives the path of its
    // working copy (target + ".copying"), which the caller then writes. From
    // now on the copy belongs to the batch.
    std::string Add(const std::string& target, std::uint64_t size);
    bool Full() const { return m_pending.size() >= kMaxFiles || m_bytes >= kMaxBytes; }
    bool Empty() const { return m_pending.empty(); }

    // Puts every registered copy in place (see above) and empties the batch.
    void Commit();

private:
    struct Pending {
        std::string target;
        std::string copy;
    };

    void DeleteUnplacedCopies() noexcept;

    std::vector<Pending> m_pending;
    std::unordered_set<std::string> m_keys;
    std::size_t m_placed = 0;
    std::uint64_t m_bytes = 0;
};
