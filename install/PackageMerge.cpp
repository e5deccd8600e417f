#include "install/PackageMerge.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "install/ApplyResult.h"
#include "install/FailureText.h"
#include "install/InstallProgress.h"
#include "install/RefusalLog.h"
#include "install/WorkingCopy.h"
#include "format/WorkingName.h"
#include "platform/BigFile.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "platform/Path.h"
#include "settings/Config.h"
#include "zip/Zip.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kCopyBufferSize = 1048576;

// One merge runs at a time; the buffer is made once.
std::vector<unsigned char>& CopyBuffer()
{
    static std::vector<unsigned char> buffer(kCopyBufferSize);
    return buffer;
}

std::string NameKey(std::string_view name)
{
    return platform::ToLowerMb(name);
}

// Writes what the merge wrote so far to the disk while the merge goes on,
// on a thread of its own: the flush before the new package takes the
// installed one's place then finds little left, where it would otherwise
// wait for the whole package. Best effort: without a thread, or where the
// system will not flush a file another handle writes, nothing is lost but
// time (the final flush is the one that counts and reports).
class CFlushBehind {
public:
    explicit CFlushBehind(std::string path) : m_path(std::move(path))
    {
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            // no thread: the final flush does it all
        }
    }

    ~CFlushBehind() { Finish(); }

    CFlushBehind(const CFlushBehind&) = delete;
    CFlushBehind& operator=(const CFlushBehind&) = delete;

    // Ends the thread once its flush, if one runs, is over.
    void Finish()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Counts bytes written; every kStep of them, a flush is asked for (one
    // runs at a time; asks made meanwhile make one more).
    void Written(std::uint64_t bytes)
    {
        m_unflushed += bytes;
        if (m_unflushed < kStep || !m_thread.joinable())
            return;
        m_unflushed = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_requested = true;
        }
        m_wake.notify_one();
    }

private:
    static constexpr std::uint64_t kStep = 32 * 1048576;

    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_requested || m_stop; });
            if (m_stop)
                return;
            m_requested = false;
            lock.unlock();
            platform::FlushFile(m_path);
            lock.lock();
        }
    }

    std::string m_path;
    std::uint64_t m_unflushed = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Why the merge stopped without an exception.
enum class Outcome { done, stopped, refused };

class CMerge final : private CZipPackage::ICopyObserver {
public:
    CMerge(IInstallProgress& progress, const std::string& packagePath, const std::string& statusPrefix)
        : m_progress(progress), m_packagePath(packagePath), m_sourcePath(packagePath + kSourceSuffix),
          m_copy(packagePath), m_statusText(statusPrefix + ConfigText("Merging")),
          m_displayName(std::string(platform::BaseName(packagePath)) + " : ")
    {
    }

    const std::string& SourcePath() const { return m_sourcePath; }
    const std::string& OutputPath() const { return m_copy.Path(); }
    // The entry being copied or added (empty before the first).
    const std::string& EntryName() const { return m_entryName; }

    Outcome Run()
    {
        CheckReplaceable(m_packagePath);
        OpenPackage(m_package, m_packagePath);
        OpenPackage(m_source, m_sourcePath);
        if (!m_output.Open(m_copy.Path(), CZipPackage::modeCreate) || !m_output.SetPassword(PackagePassword()))
            return Outcome::refused;
        // The package's own leading bytes and comment stay with it.
        if (!m_output.CopyPreamble(m_package))
            return Outcome::refused;

        const int count = m_source.GetCount();
        // The entries the source replaces, and of several source entries of
        // one name the last one: what deleting all of a name before each
        // addition leaves.
        std::unordered_map<std::string, int> lastOfName;
        for (int i = 0; i < count; ++i) {
            if (!m_source.IsDirectory(i))
                lastOfName[NameKey(m_source.EntryHeader(i)->m_name)] = i;
        }

        m_count = count;
        std::vector<int> kept;
        for (int k = 0; k < m_package.GetCount(); ++k) {
            if (lastOfName.count(NameKey(m_package.EntryHeader(k)->m_name)) == 0)
                kept.push_back(k);
        }
        std::vector<int> changed;
        bool allEncrypted = true;
        for (int i = 0; i < count; ++i) {
            const CZipEntryHeader* header = m_source.EntryHeader(i);
            if (header == nullptr)
                return Outcome::refused;
            if (m_source.IsDirectory(i) || lastOfName[NameKey(header->m_name)] != i)
                continue;
            changed.push_back(i);
            allEncrypted = allEncrypted && header->IsEncrypted();
        }
        const Outcome outcome = allEncrypted ? CopyAll(kept, changed) : CopyInTurn(kept, changed);
        if (outcome != Outcome::done)
            return outcome;

        m_output.Close();
        m_source.Close();
        m_package.Close();
        m_flush.Finish();
        m_copy.Commit();
        return Outcome::done;
    }

    // After an exception: nothing more is written; the working copy goes.
    void Abandon() noexcept
    {
        m_output.Close(true);
        m_source.Close(true);
        m_package.Close(true);
    }

private:
    static void OpenPackage(CZipPackage& archive, const std::string& path)
    {
        // The installed package is only read: its replacement is built apart.
        archive.Open(path, CZipPackage::modeOpenReadOnly);
        archive.SetPassword(PackagePassword());
        archive.DecipherNames();
    }

    void PostEntryDone(int i, int count)
    {
        m_progress.PostFilePercent(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count));
        m_progress.PostFileProgress(i, count, 1);
    }

    // Encrypted source entries are enciphered with the package password (the
    // source was opened with it, and the check of each entry proves it), as
    // every entry the merge writes must be: all of them go into the new
    // package as they are stored, deciphered, inflated and CRC-checked on the
    // way (a wrong CRC raises: damaged patch data), while the kept entries
    // are copied.
    Outcome CopyAll(const std::vector<int>& kept, const std::vector<int>& changed)
    {
        if (m_output.CopyEntriesMerged(m_package, kept, m_source, changed, *this))
            return Outcome::done;
        return m_progress.IsStopRequested() ? Outcome::stopped : Outcome::refused;
    }

    // With source entries stored without encryption among them: the kept
    // entries first, then the source's in their order, encrypted ones in
    // runs (as CopyAll), the others written anew between them.
    Outcome CopyInTurn(const std::vector<int>& kept, const std::vector<int>& changed)
    {
        for (int k : kept) {
            if (m_progress.StopRequested())
                return Outcome::stopped;
            KeptStarting(k);
            if (!m_output.CopyEntryRaw(m_package, k, false, &CMerge::KeepCopyingLarge, this))
                return m_progress.IsStopRequested() ? Outcome::stopped : Outcome::refused;
            KeptCopied(k);
        }
        std::vector<int> run;
        for (int i : changed) {
            if (m_progress.StopRequested())
                return Outcome::stopped;
            const CZipEntryHeader& header = *m_source.EntryHeader(i);
            if (header.IsEncrypted()) {
                run.push_back(i);
                continue;
            }
            Outcome outcome = CopyEntries(run);
            if (outcome != Outcome::done)
                return outcome;
            m_entryName = header.m_name;
            outcome = AddEntry(i, header, m_count);
            if (outcome != Outcome::done)
                return outcome;
        }
        return CopyEntries(run);
    }

    // A run of encrypted source entries, as CopyAll copies them. Empties run.
    Outcome CopyEntries(std::vector<int>& run)
    {
        if (run.empty())
            return Outcome::done;
        const bool copied = m_output.CopyEntriesChecked(m_source, run, *this);
        run.clear();
        if (!copied)
            return m_progress.IsStopRequested() ? Outcome::stopped : Outcome::refused;
        return Outcome::done;
    }

    void EntryStarting(int index) override
    {
        m_entryName = m_source.EntryHeader(index)->m_name;
        m_progress.SetStatus(m_statusText, m_displayName + m_entryName);
    }

    void KeptStarting(int index) override { m_entryName = m_package.EntryHeader(index)->m_name; }

    void KeptCopied(int index) override { m_flush.Written(m_package.EntryHeader(index)->m_compressedSize); }

    void EntryCopied(int index) override
    {
        m_flush.Written(m_source.EntryHeader(index)->m_compressedSize);
        PostEntryDone(index, m_count);
    }

    // Between the blocks (1 MiB each) of an installed entry larger than one:
    // the player may stop (between entries, the loop asks).
    static bool KeepCopyingLarge(std::uint64_t total, std::uint64_t done, void* merge)
    {
        return done == total || static_cast<CMerge*>(merge)->KeepGoing();
    }

    // Between entries and blocks of a copy (1 MiB at most): the player may
    // stop.
    bool KeepGoing() override
    {
        platform::Sleep(0);
        return !m_progress.StopRequested();
    }

    // A source entry stored without encryption is read and written anew, so
    // that it enters the package enciphered with the package password like
    // every other entry.
    Outcome AddEntry(int i, const CZipEntryHeader& header, int count)
    {
        if (!m_source.OpenEntry(i))
            return Outcome::refused;
        m_progress.SetStatus(m_statusText, m_displayName + header.m_name);
        if (!m_output.OpenNewEntry(header, -1))
            return Outcome::refused;

        std::vector<unsigned char>& buffer = CopyBuffer();
        std::size_t read = 0;
        do {
            platform::Sleep(0);
            if (m_progress.StopRequested())
                return Outcome::stopped;
            read = m_source.ReadEntry(buffer.data(), buffer.size());
            if (read > 0 && !m_output.WriteNewEntry(buffer.data(), read))
                return Outcome::refused;
        } while (read == buffer.size());

        PostEntryDone(i, count);

        if (!m_output.CloseNewEntry())
            return Outcome::refused;
        // A source entry with a wrong CRC raises here: damaged patch data.
        if (m_source.CloseEntry() != 1)
            return Outcome::refused;
        return Outcome::done;
    }

    IInstallProgress& m_progress;
    std::string m_packagePath;
    std::string m_sourcePath;
    CWorkingCopy m_copy;
    std::string m_statusText;
    std::string m_displayName;
    CZipPackage m_package;
    CZipPackage m_source;
    CZipPackage m_output;
    std::string m_entryName;
    int m_count = 0;
    // Last: it ends (and stops flushing) before the working copy may go.
    CFlushBehind m_flush{m_copy.Path()};
};

} // namespace

bool MergePackage(IInstallProgress& progress, const std::string& packagePath, const std::string& statusPrefix,
                  ApplyResult& result)
{
    progress.SetMerging(true);
    CMerge merge(progress, packagePath, statusPrefix);
    try {
        const Outcome outcome = merge.Run();
        if (outcome == Outcome::refused) {
            LogEntryRefusal("package merge", packagePath, merge.EntryName(), "the zip component refused the entry");
            result.code = ApplyFailure::Other;
        }
        return outcome == Outcome::done;
    } catch (const CZipException& e) {
        merge.Abandon();
        if (e.m_path == merge.SourcePath()) {
            LogZipRefusal("package source", e.m_path, merge.EntryName(), e);
            result.code = ApplyFailure::DamagedPatch;
            result.message = InstallFolder() + statusPrefix;
        } else if (e.m_path == merge.OutputPath()) {
            LogZipRefusal("merged package", e.m_path, merge.EntryName(), e);
            result.code = ApplyFailure::Other;
        } else {
            LogZipRefusal("package", e.m_path, merge.EntryName(), e);
            result.code = ApplyFailure::DamagedPackage;
            result.message = e.m_path;
        }
    } catch (const platform::CFileException& e) {
        merge.Abandon();
        LogFileFailure("package merge", packagePath, e);
        result.code = ApplyFailure::FileError;
        result.message = FailureText(e);
    } catch (const std::exception& e) {
        merge.Abandon();
        LogPrintf("package merge %s: %s", packagePath.c_str(), e.what());
    }
    return false;
}
