// Zip archives and game packages (.ipf) as vhpatch reads and writes them.
//
// A package is a zip archive whose entries are encrypted with the package
// password and whose stored names are enciphered with it (see zip/Zip.h).
// CArchiveReader opens an archive read-only, for a package with the
// password set and the names deciphered; CArchiveWriter creates one. Both
// own their archive and close it on every path; every failure is a
// CToolError naming the archive.
#pragma once

#include "zip/Zip.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vhpatch {

class CArchiveReader {
public:
    // package: with the package password and the name cipher.
    CArchiveReader(const std::string& path, bool package);
    ~CArchiveReader();
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    const std::string& Path() const { return m_path; }
    CZipPackage& Zip() { return m_zip; }
    int Count() const { return m_zip.GetCount(); }
    const CZipEntryHeader& Header(int index) const;
    bool IsDirectory(int index) const { return m_zip.IsDirectory(index); }

    // Delivers the entry's data block by block, then checks its CRC-32.
    void Read(int index, const std::function<void(const unsigned char*, std::size_t)>& sink);

private:
    std::string m_path;
    CZipPackage m_zip;
};

// True when the two entries hold the same bytes (sizes and CRC-32 first,
// then the data itself; both CRCs are checked when read to the end).
bool SameEntryData(CArchiveReader& a, int indexA, CArchiveReader& b, int indexB);

class CArchiveWriter {
public:
    // Creates (or truncates) path; for a package, entries added with
    // AddFile are encrypted and their names enciphered.
    CArchiveWriter(const std::string& path, bool package);
    ~CArchiveWriter();
    CArchiveWriter(const CArchiveWriter&) = delete;
    CArchiveWriter& operator=(const CArchiveWriter&) = delete;

    // Adds an entry named name (enciphered here for a package) with the
    // data and modification time of the file sourcePath, as a plain
    // writable file (attribute "archive" only); progress is called with
    // each block's size. Returns the bytes read.
    std::uint64_t AddFile(const std::string& name, const std::string& sourcePath, int level,
                          const std::function<void(std::uint64_t)>& progress = {});
    // Adds a folder entry named name (a trailing '/' is added when missing).
    void AddFolder(const std::string& name);
    // Copies an entry of another archive exactly as it is stored.
    void CopyRaw(CArchiveReader& source, int index);
    int Count() const { return m_zip.GetCount(); }
    // Writes the central directory. Without it the archive is abandoned.
    void Close();

    // Fixes the encryption headers' random seed (tests compare bytes).
    void SetRandomSeed(std::uint32_t seed) { m_zip.SetRandomSeed(seed); }

private:
    std::string m_path;
    bool m_package;
    CZipPackage m_zip;
};

// The stored name bytes of a package entry named name; CToolError when the
// cipher cannot carry the name (it would not decipher back to itself).
std::string EncipheredName(const std::string& name);

} // namespace vhpatch
