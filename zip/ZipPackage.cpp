/*
 * Opens and closes an archive and answers questions about its central directory. Open maps the
 * archive mode onto a file mode, reads the directory and sets where new data goes. Close finishes
 * any open entry, then writes the directory back and truncates the file. It has two release paths:
 * one that writes nothing after an exception, and one that writes and also cleans up if the write
 * itself fails. An archive counts as open exactly while its volume store is open, so every index
 * and query check goes through IsClosed.
 */
#include "zip/ZipPackage.h"

#include "zip/ZipStream.h"

using platform::CZipBigFile;

CZipPackage::CZipPackage() = default;

CZipPackage::~CZipPackage()
{
    Close(true);
}

bool CZipPackage::Open(const std::string& path, int mode, std::uint64_t volumeSize)
{
    (void)volumeSize; // volumes are only ever read here, and their size is what is on disk
    // An open archive is refused before any member changes.
    if (!IsClosed())
        return false;
    CZipBigFile::OpenMode fileMode = CZipBigFile::modeRead;
    switch (mode) {
    case modeOpen: fileMode = CZipBigFile::modeReadWrite; break;
    case modeOpenReadOnly: fileMode = CZipBigFile::modeRead; break;
    case modeCreate: fileMode = CZipBigFile::modeCreate; break;
    // modeCreateVolumes and unknown modes land here, before any state is touched.
    default: return false;
    }
    m_path = path;
    m_readOnly = mode == modeOpenReadOnly;
    // A created archive counts as modified, so Close writes its directory even when no entry was
    // added.
    m_modified = mode == modeCreate;
    m_directory.Clear();
    m_store.Open(path, fileMode);
    try {
        if (mode != modeCreate)
            m_directory.Read(m_store);
    } catch (...) {
        // The store is released without writing and the directory emptied, so the archive is left
        // closed before the exception passes on.
        m_store.Release();
        m_directory.Clear();
        throw;
    }
    // New entries are written over the old directory; Close writes the directory again after them.
    m_dataEnd = mode == modeCreate ? 0 : m_directory.m_directoryOffset;
    m_buffer.assign(kBufferSize, 0);
    m_state = stateNone;
    m_entry = -1;
    return true;
}

void CZipPackage::Close(bool afterException)
{
    if (IsClosed())
        return;
    if (afterException) {
        ReleaseReadEntry();
        m_deflater.reset();
        m_state = stateNone;
        m_store.Release();
    } else {
        try {
            // An open entry is finished first, so a new entry's record is in the directory before
            // that directory is written.
            if (m_state == stateReading)
                CloseEntry();
            else if (m_state == stateWriting)
                CloseNewEntry();
            if (!m_readOnly && m_modified && m_store.GetMode() == CZipVolumeStore::singleFile) {
                // The directory goes where the data end, counted from the archive's start.
                // Example: start offset 100 and data end 5000 seek to 5100.
                m_store.Seek(0, m_directory.m_startOffset + m_dataEnd);
                m_directory.Write(m_store);
                // Truncating at the directory's end drops any bytes of an older, longer directory
                // that would otherwise remain.
                m_store.SetLength(m_store.Position());
            }
            m_store.Close();
        } catch (...) {
            // A failure while closing releases everything as the after-exception path does, then
            // re-raises.
            ReleaseReadEntry();
            m_deflater.reset();
            m_state = stateNone;
            m_store.Release();
            m_directory.Clear();
            m_buffer.clear();
            throw;
        }
    }
    m_directory.Clear();
    m_buffer.clear();
    // The buffers' memory is freed as well, not just emptied.
    m_buffer.shrink_to_fit();
    m_copyBuffer.clear();
    m_copyBuffer.shrink_to_fit();
    m_entry = -1;
}

std::string CZipPackage::GetArchivePath() const
{
    return IsClosed() ? std::string() : m_path;
}

bool CZipPackage::SetPassword(std::string_view password)
{
    // The password cannot change while an entry is being read or written.
    if (m_state != stateNone)
        return false;
    m_password.assign(password);
    return true;
}

void CZipPackage::DecipherNames()
{
    for (std::size_t i = 0; i < m_directory.Count(); ++i) {
        CZipEntryHeader& header = m_directory.Header(i);
        // Each name text is rebuilt from the stored name, which stays enciphered because the
        // directory is written from it.
        header.m_name = CZipCipher::DecipherName(header.m_storedName, m_password);
    }
    // The directory is told once, after every name has changed.
    m_directory.NamesChanged();
}

void CZipPackage::EnableFindFast(bool on)
{
    m_directory.EnableFindFast(on);
}

int CZipPackage::GetCount() const noexcept
{
    return static_cast<int>(m_directory.Count());
}

int CZipPackage::Find(std::string_view name, bool caseSensitive)
{
    return m_directory.Find(name, caseSensitive);
}

bool CZipPackage::ValidIndex(int index) const noexcept
{
    // A closed archive makes every number invalid; both ends of the range are checked.
    return !IsClosed() && index >= 0 && static_cast<std::size_t>(index) < m_directory.Count();
}

bool CZipPackage::GetEntryInfo(CZipEntryHeader& header, int index) const
{
    if (!ValidIndex(index))
        return false;
    header = m_directory.Header(static_cast<std::size_t>(index));
    return true;
}

const CZipEntryHeader* CZipPackage::EntryHeader(int index) const noexcept
{
    // The pointer refers to the directory's own header, not a copy.
    return ValidIndex(index) ? &m_directory.Header(static_cast<std::size_t>(index)) : nullptr;
}

bool CZipPackage::IsDirectory(int index) const noexcept
{
    return ValidIndex(index) && m_directory.Header(static_cast<std::size_t>(index)).IsDirectory();
}

std::uint64_t CZipPackage::PhysicalOffset(std::uint32_t offset) const noexcept
{
    // Directory offsets count from the archive's start; the directory's start offset turns them
    // into file positions. Example: offset 0 with start offset 100 gives 100.
    return m_directory.m_startOffset + offset;
}

void CZipPackage::Damaged() const
{
    CZipException::Throw(CZipException::badZipFile, m_path);
}
