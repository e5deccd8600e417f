/*
 * Maps archive positions onto one file or a chain of split volumes. Open always starts in
 * single-file mode on the given path; SetSplit then marks that file as the last volume, and Seek
 * or Read reopen earlier volumes by name. The cached volume size follows the currently open file.
 */
#include "zip/ZipVolumeStore.h"

#include "platform/FileSystem.h"
#include "zip/ZipException.h"

#include <cstdio>
#include <optional>

using platform::CZipBigFile;

void CZipVolumeStore::Open(const std::string& path, CZipBigFile::OpenMode mode)
{
    m_file.Open(path, mode);
    m_openMode = mode;
    m_path = path;
    m_mode = singleFile;
    m_volume = 0;
    m_lastVolume = 0;
    // The size is cached, and SetLength and ChangeVolume keep it current.
    m_volumeSize = m_file.Size();
}

void CZipVolumeStore::Close()
{
    m_file.Close();
}

void CZipVolumeStore::Release() noexcept
{
    try {
        m_file.Close();
    } catch (...) {
        // the archive is being abandoned after a failure already reported
    }
    // Assigning a fresh object leaves the store closed even when Close threw partway through.
    m_file = CZipBigFile();
}

void CZipVolumeStore::SetSplit(std::uint32_t lastVolume) noexcept
{
    m_mode = split;
    m_lastVolume = lastVolume;
    // The opened file is the last volume, so it is also the current one.
    m_volume = lastVolume;
}

std::string CZipVolumeStore::VolumePath(std::uint32_t volume) const
{
    if (m_mode == singleFile || volume >= m_lastVolume)
        return m_path;
    std::string base = m_path;
    const std::size_t dot = base.rfind('.');
    const std::size_t separator = base.find_last_of("/\\");
    // The extension is cut only when the dot follows the last separator; for example, "dir.v/arch"
    // stays whole while "/a/b.zip" at volume 0 gives "/a/b.z01".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        base.resize(dot);
    char extension[16];
    // Volume 99 gives ".z100", which still fits in the buffer.
    std::snprintf(extension, sizeof extension, ".z%02u", volume + 1);
    return base + extension;
}

void CZipVolumeStore::ChangeVolume(std::uint32_t volume)
{
    if (volume > m_lastVolume)
        CZipException::Throw(CZipException::badZipFile, m_path);
    const std::string path = VolumePath(volume);
    if (!CZipBigFile::Exists(path))
        CZipException::Throw(CZipException::badZipFile, m_path);
    // Only the last volume reopens with the archive's original mode; earlier volumes are always
    // read-only.
    m_file.Open(path, volume == m_lastVolume ? m_openMode : CZipBigFile::modeRead);
    m_volume = volume;
    m_volumeSize = m_file.Size();
}

void CZipVolumeStore::Seek(std::uint32_t volume, std::uint64_t offset)
{
    if (m_mode != singleFile && volume != m_volume)
        ChangeVolume(volume);
    m_file.Seek(offset);
}

std::uint64_t CZipVolumeStore::VolumeSize() const
{
    return m_volumeSize;
}

bool CZipVolumeStore::SizeOfVolume(std::uint32_t volume, std::uint64_t& size) const
{
    if (volume > m_lastVolume)
        return false;
    // The current volume answers from the cache without touching the disk.
    if (volume == m_volume) {
        size = m_volumeSize;
        return true;
    }
    const std::optional<std::uint64_t> found = platform::GetFileSize(VolumePath(volume));
    if (!found)
        return false;
    size = *found;
    return true;
}

std::size_t CZipVolumeStore::Read(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = m_file.Read(out, size);
    // A short read moves on to the next volume from its start and stops only after the last
    // volume, so an empty middle volume is simply skipped.
    while (done < size && m_mode != singleFile && m_volume < m_lastVolume) {
        ChangeVolume(m_volume + 1);
        m_file.Seek(0);
        done += m_file.Read(out + done, size - done);
    }
    return done;
}

void CZipVolumeStore::ReadExact(void* buffer, std::size_t size)
{
    if (Read(buffer, size) != size)
        CZipException::Throw(CZipException::badZipFile, m_path);
}

void CZipVolumeStore::Write(const void* buffer, std::size_t size)
{
    m_file.Write(buffer, size);
}

void CZipVolumeStore::SetLength(std::uint64_t length)
{
    m_file.SetLength(length);
    m_volumeSize = length;
}

void CZipVolumeStore::Flush()
{
    m_file.Flush();
}
