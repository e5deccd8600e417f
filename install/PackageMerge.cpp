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
#include "platform/Kernel.h"
#include "platform/Path.h"
#include "settings/Config.h"
#include "zip/Zip.h"

#include <memory>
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

// Why the merge stopped without an exception.
enum class Outcome { done, stopped, refused };

class CMerge {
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

        const int kept = m_package.GetCount();
        for (int k = 0; k < kept; ++k) {
            if (m_progress.StopRequested())
                return Outcome::stopped;
            m_entryName = m_package.EntryHeader(k)->m_name;
            if (lastOfName.count(NameKey(m_entryName)) != 0)
                continue;
            if (!m_output.CopyEntryRaw(m_package, k))
                return Outcome::refused;
        }

        for (int i = 0; i < count; ++i) {
            if (m_progress.StopRequested())
                return Outcome::stopped;
            if (m_source.IsDirectory(i))
                continue;
            const CZipEntryHeader* header = m_source.EntryHeader(i);
            if (header == nullptr)
                return Outcome::refused;
            if (lastOfName[NameKey(header->m_name)] != i)
                continue;
            m_entryName = header->m_name;
            const Outcome outcome =
                header->IsEncrypted() ? CopyEntry(i, *header, count) : AddEntry(i, *header, count);
            if (outcome != Outcome::done)
                return outcome;
        }

        m_output.Close();
        m_source.Close();
        m_package.Close();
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

    // Between the blocks of a copy (1 MiB each at most): the player may stop.
    static bool KeepCopying(std::uint64_t, std::uint64_t, void* data)
    {
        platform::Sleep(0);
        return !static_cast<CMerge*>(data)->m_progress.StopRequested();
    }

    void PostEntryDone(int i, int count)
    {
        m_progress.PostFilePercent(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count));
        m_progress.PostFileProgress(i, count, 1);
    }

    // An encrypted source entry is enciphered with the package password (the
    // source was opened with it and the check proves it), as every entry the
    // merge writes must be: its stored bytes go into the new package as they
    // are, checked on the way (a wrong CRC raises: damaged patch data).
    Outcome CopyEntry(int i, const CZipEntryHeader& header, int count)
    {
        m_progress.SetStatus(m_statusText, m_displayName + header.m_name);
        if (!m_output.CopyEntryRaw(m_source, i, true, &CMerge::KeepCopying, this))
            return m_progress.StopRequested() ? Outcome::stopped : Outcome::refused;
        PostEntryDone(i, count);
        return Outcome::done;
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
