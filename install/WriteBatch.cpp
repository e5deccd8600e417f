#include "install/WriteBatch.h"

#include "format/WorkingName.h"
#include "install/WorkingCopy.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <set>

CWriteBatch::~CWriteBatch()
{
    DeleteUnplacedCopies();
}

void CWriteBatch::DeleteUnplacedCopies() noexcept
{
    for (std::size_t i = m_placed; i < m_pending.size(); ++i) {
        const std::string& copy = m_pending[i].copy;
        if (platform::GetFileAttributes(copy) != platform::INVALID_FILE_ATTRIBUTES) {
            platform::SetFileAttributes(copy, platform::FILE_ATTRIBUTE_NORMAL);
            platform::DeleteFile(copy);
        }
    }
    m_pending.clear();
    m_keys.clear();
    m_placed = 0;
    m_bytes = 0;
}

bool CWriteBatch::Holds(const std::string& target) const
{
    return m_keys.count(platform::ToLowerMb(target)) != 0;
}

std::string CWriteBatch::Add(const std::string& target, std::uint64_t size)
{
    m_keys.insert(platform::ToLowerMb(target));
    m_pending.push_back({target, target + kCopyingSuffix});
    m_bytes += size;
    return m_pending.back().copy;
}

void CWriteBatch::Commit()
{
    if (m_pending.empty())
        return;
    std::vector<std::string> copies;
    copies.reserve(m_pending.size());
    for (const Pending& pending : m_pending) {
        CarryInstalledPermissions(pending.copy, pending.target);
        copies.push_back(pending.copy);
    }
    if (!platform::FlushFiles(copies))
        RaiseLastFileError(copies.front());

    std::set<std::string> folders;
    for (; m_placed < m_pending.size(); ++m_placed) {
        const Pending& pending = m_pending[m_placed];
        PutCopyInPlace(pending.copy, pending.target);
        folders.insert(FolderOfFile(pending.target));
    }
    for (const std::string& folder : folders)
        if (!platform::FlushDirectory(folder))
            RaiseLastFileError(folder);
    m_pending.clear();
    m_keys.clear();
    m_placed = 0;
    m_bytes = 0;
}
