#include "install/FindFile.h"

#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/Path.h"

#include <vector>

namespace {

bool IsDotName(const std::string& name)
{
    return name == "." || name == "..";
}

bool IsSvnName(const std::string& name)
{
    static constexpr char kSvn[] = ".svn";
    if (name.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kSvn[i])
            return false;
    }
    return true;
}

} // namespace

CFindFile::~CFindFile()
{
    Close();
}

void CFindFile::Close()
{
    if (m_handle != platform::INVALID_FIND_HANDLE) {
        platform::FindClose(m_handle);
        m_handle = platform::INVALID_FIND_HANDLE;
    }
}

bool CFindFile::FindFirst(const std::string& pattern)
{
    Close();
    m_handle = platform::FindFirstFile(pattern, m_findData);
    return m_handle != platform::INVALID_FIND_HANDLE;
}

bool CFindFile::FindNext()
{
    return platform::FindNextFile(m_handle, m_findData);
}

bool CFileFinder::Find(const std::string& path, const std::string& pattern)
{
    if (!platform::SetCurrentDirectory(path))
        ReportLastError("CFileFinder::Find()");

    if (!FindFirst(pattern)) {
        const std::uint32_t error = platform::GetLastError();
        if (error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND)
            return false;
        ReportLastError("CFindFile::FindNextFile()");
    }

    // A folder's enumeration is finished before its subfolders are entered,
    // so every level shares the one record and handle.
    std::vector<platform::FindData> subdirectories;
    for (;;) {
        const std::string& name = m_findData.name;
        // A link to a folder is never entered: what it points to is not part
        // of the installation (a player's "screenshots" linked to a folder
        // of pictures must not be searched for working copies).
        const bool skip = (m_findData.IsDirectory() && (IsDotName(name) || m_findData.IsLink())) || IsSvnName(name);
        if (!skip) {
            if (m_findData.IsDirectory()) {
                subdirectories.push_back(m_findData);
            } else {
                const platform::FindData found = m_findData;
                if (!OnFindFile(found)) {
                    Close();
                    return false;
                }
            }
        }
        if (!FindNext()) {
            if (platform::GetLastError() == platform::ERROR_NO_MORE_FILES)
                break;
            ReportLastError("CFindFile::FindNextFile()");
        }
    }
    Close();

    const std::string current = platform::GetCurrentDirectory();
    if (current.empty())
        ReportLastError("CFileFinder::Find()");

    for (const platform::FindData& subdirectory : subdirectories) {
        Find(platform::JoinPath(current, subdirectory.name), pattern);
        // Back by the absolute path rather than "..": it holds even if the
        // folder was swapped for a link meanwhile.
        if (!platform::SetCurrentDirectory(current))
            ReportLastError("CFileFinder::Find()");
        if (!OnFindDirectory(subdirectory))
            return false;
    }
    return true;
}
