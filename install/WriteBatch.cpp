/*
 * Collects finished copies into a batch and hands each full batch to a committer thread, which
 * carries permissions, flushes all the copies together, moves each into place and flushes the
 * folders touched. The worker meanwhile goes on extracting the next batch. m_lock guards the
 * handed batch and the flags m_busy, m_quit and m_failure, and m_changed wakes either side. Only
 * one batch is handed at a time: Commit first waits for the previous batch and rethrows its
 * failure on the worker.
 */
#include "install/WriteBatch.h"

#include "format/WorkingName.h"
#include "install/WorkingCopy.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <set>
#include <utility>

CWriteBatch::CWriteBatch() : m_committer([this] { Run(); }) {}

CWriteBatch::~CWriteBatch()
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // A running commit is waited out before the thread is told to quit, so the handed batch is
        // never cleared while it is being placed.
        m_changed.wait(guard, [this] { return !m_busy; });
        m_quit = true;
    }
    m_changed.notify_all();
    m_committer.join();
    // Only the copies from placed onward are deleted; the ones before it are already installed
    // files.
    DeleteUnplacedCopies(m_handed);
    DeleteUnplacedCopies(m_current);
}

void CWriteBatch::DeleteUnplacedCopies(Batch& batch) noexcept
{
    for (std::size_t i = batch.placed; i < batch.files.size(); ++i) {
        const std::string& copy = batch.files[i].copy;
        if (platform::GetFileAttributes(copy) != platform::INVALID_FILE_ATTRIBUTES) {
            platform::SetFileAttributes(copy, platform::FILE_ATTRIBUTE_NORMAL);
            platform::DeleteFile(copy);
        }
    }
    batch = Batch{};
}

bool CWriteBatch::Holds(const std::string& target) const
{
    // Targets compare without regard to case, so data.ipf and DATA.IPF count as one file.
    const std::string key = platform::ToLowerMb(target);
    if (m_current.keys.count(key) != 0)
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    // A handed batch counts only while the committer is still placing it.
    return m_busy && m_handed.keys.count(key) != 0;
}

std::string CWriteBatch::Add(const std::string& target, std::uint64_t size)
{
    m_current.keys.insert(platform::ToLowerMb(target));
    m_current.files.push_back({target, target + kCopyingSuffix});
    m_bytes += size;
    return m_current.files.back().copy;
}

void CWriteBatch::Wait()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return !m_busy; });
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void CWriteBatch::Commit()
{
    Wait();
    if (m_current.files.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handed = std::exchange(m_current, Batch{});
        m_busy = true;
    }
    m_bytes = 0;
    m_changed.notify_all();
}

void CWriteBatch::Finish()
{
    Commit();
    Wait();
}

void CWriteBatch::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_busy || m_quit; });
        if (!m_busy)
            return;
        guard.unlock();
        // The batch is the committer's alone while busy.
        std::exception_ptr failure;
        try {
            // Placing runs without the lock, so Holds and Wait can run meanwhile.
            PutInPlace(m_handed);
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        // After a failure the handed batch keeps its placed count, so the destructor deletes only
        // the copies that were not moved.
        if (failure)
            m_failure = failure;
        else
            m_handed = Batch{};
        m_busy = false;
        m_changed.notify_all();
    }
}

void CWriteBatch::PutInPlace(Batch& batch)
{
    std::vector<std::string> copies;
    copies.reserve(batch.files.size());
    for (const Pending& pending : batch.files) {
        CarryInstalledPermissions(pending.copy, pending.target);
        copies.push_back(pending.copy);
    }
    // One flush for all the copies makes their data durable before any of them takes its target's
    // name.
    if (!platform::FlushFiles(copies))
        RaiseLastFileError(copies.front());

    std::set<std::string> folders;
    // placed advances with each move, so a failure partway leaves it at the first copy still
    // unplaced.
    for (; batch.placed < batch.files.size(); ++batch.placed) {
        const Pending& pending = batch.files[batch.placed];
        PutCopyInPlace(pending.copy, pending.target);
        folders.insert(FolderOfFile(pending.target));
    }
    for (const std::string& folder : folders)
        if (!platform::FlushDirectory(folder))
            RaiseLastFileError(folder);
}
