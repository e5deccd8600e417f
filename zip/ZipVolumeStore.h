// The file (or files) beneath a zip archive.
//
// A single-file archive is one file. A split archive opened as base.zip is
// the volumes base.z01, base.z02, ... followed by base.zip itself (the last
// volume); positions are (volume, offset in that volume), and a read that
// reaches the end of a volume goes on in the next one. Reading past the end
// of the last volume, or into a missing volume, raises CZipException cause 10.
//
// Writing is supported on single-file archives only: split volumes are cut
// from a finished single-file archive (ZipSplitWriter.h).
//
// Owns the open file; destroying the store closes it without flushing
// anything of its own (writes go straight to the file).
#pragma once

#include "platform/BigFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CZipVolumeStore {
public:
    enum Mode { singleFile, spanned, split };

    // Opens an existing file (read-only or read-write) or creates one.
    void Open(const std::string& path, platform::CZipBigFile::OpenMode mode);
    void Close();
    // Releases the file without raising (after an exception).
    void Release() noexcept;
    bool IsOpen() const noexcept { return m_file.IsOpen(); }

    // The path the archive was opened with, and that of the current file.
    const std::string& ArchivePath() const noexcept { return m_path; }
    const std::string& CurrentPath() const noexcept { return m_file.Path(); }

    // Turns the store into a split archive whose last volume (the opened
    // file) has the number lastVolume.
    void SetSplit(std::uint32_t lastVolume) noexcept;
    Mode GetMode() const noexcept { return m_mode; }
    std::uint32_t LastVolume() const noexcept { return m_lastVolume; }
    std::uint32_t CurrentVolume() const noexcept { return m_volume; }
    // The name of volume n of a split archive (base.z01 for n = 0, ..., the
    // opened path for the last volume).
    std::string VolumePath(std::uint32_t volume) const;

    // Positions the store at offset in the given volume.
    void Seek(std::uint32_t volume, std::uint64_t offset);
    std::uint64_t Position() const noexcept { return m_file.Position(); }
    // Size of the current volume.
    std::uint64_t VolumeSize() const;
    // Size of volume n on disk without changing to it; false when it is
    // missing or cannot be asked.
    bool SizeOfVolume(std::uint32_t volume, std::uint64_t& size) const;
    // Reads size bytes, crossing volumes; fewer only at the end of the last
    // volume.
    std::size_t Read(void* buffer, std::size_t size);
    // Reads exactly size bytes or raises cause 10.
    void ReadExact(void* buffer, std::size_t size);

    // Single-file only.
    void Write(const void* buffer, std::size_t size);
    void SetLength(std::uint64_t length);
    void Flush();
    platform::CZipBigFile& File() noexcept { return m_file; }

private:
    void ChangeVolume(std::uint32_t volume);

    platform::CZipBigFile m_file;
    platform::CZipBigFile::OpenMode m_openMode = platform::CZipBigFile::modeRead;
    std::string m_path;
    Mode m_mode = singleFile;
    std::uint32_t m_volume = 0;
    std::uint32_t m_lastVolume = 0;
    std::uint64_t m_volumeSize = 0;
};
