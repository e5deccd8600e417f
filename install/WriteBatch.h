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
// Commit hands the batch to a committer thread and returns, so that the
// next batch is written while the last one is made durable and moved into
// place; at most one batch is in the committer's hands. Finish waits for
// it and raises what it raised. A batch is only ever put in place after the
// one before it.
//
// A copy that is not put in place is deleted when the object goes out of
// scope (which waits for the committer first). Failures raise
// platform::CBigFileException with the platform's error.
// Threads: one owner thread (the update worker) and the committer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

class CWriteBatch {
public:
    // A batch is committed when it holds this many files or bytes: few
    // flushes of the file system for thousands of files, memory bounded.
    static constexpr std::size_t kMaxFiles = 2048;
    static constexpr std::uint64_t kMaxBytes = 256ull << 20;

    CWriteBatch();
    ~CWriteBatch();
    CWriteBatch(const CWriteBatch&) = delete;
    CWriteBatch& operator=(const CWriteBatch&) = delete;

    // True when target (compared without regard to case) is not in place
    // yet: Finish before writing it again, so that the second write finds
    // the first in place.
    bool Holds(const std::string& target) const;
    // Registers the file at target, of size bytes, and gives the path of its
    // working copy (target + ".copying"), which the caller then writes. From
    // now on the copy belongs to the batch.
    std::string Add(const std::string& target, std::uint64_t size);
    bool Full() const { return m_current.files.size() >= kMaxFiles || m_bytes >= kMaxBytes; }

    // Hands the registered copies to the committer (after the batch before
    // them is in place) and starts an empty batch.
    void Commit();
    // Commits and waits until every copy is in place.
    void Finish();

private:
    struct Pending {
        std::string target;
        std::string copy;
    };
    struct Batch {
        std::vector<Pending> files;
        std::unordered_set<std::string> keys;
        std::size_t placed = 0;
    };

    static void PutInPlace(Batch& batch);
    static void DeleteUnplacedCopies(Batch& batch) noexcept;
    void Run();
    // Waits for the committer's batch; raises its failure.
    void Wait();

    Batch m_current;
    std::uint64_t m_bytes = 0;

    // Shared with the committer under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Batch m_handed;
    bool m_busy = false;
    bool m_quit = false;
    std::exception_ptr m_failure;
    std::thread m_committer;
};
