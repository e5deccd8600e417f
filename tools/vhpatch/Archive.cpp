#include "tools/vhpatch/Archive.h"

#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/ZipErrors.h"

#include "platform/BigFile.h"

#include <cstring>
#include <vector>

namespace vhpatch {

namespace {
constexpr std::size_t kBlock = 1 << 20;
} // namespace

CArchiveReader::CArchiveReader(const std::string& path, bool package) : m_path(path)
{
    try {
        if (!m_zip.Open(path, CZipPackage::modeOpenReadOnly))
            Fail(path, "cannot be opened as an archive");
        if (package) {
            m_zip.SetPassword(PackagePassword());
            m_zip.DecipherNames();
        }
    } catch (...) {
        m_zip.Close(true);
        RethrowAsToolError(path);
    }
}

CArchiveReader::~CArchiveReader()
{
    m_zip.Close(true);
}

const CZipEntryHeader& CArchiveReader::Header(int index) const
{
    const CZipEntryHeader* header = m_zip.EntryHeader(index);
    if (!header)
        Fail(m_path, "entry " + std::to_string(index) + " does not exist");
    return *header;
}

void CArchiveReader::Read(int index, const std::function<void(const unsigned char*, std::size_t)>& sink)
{
    const std::string name = Header(index).m_name;
    try {
        if (!m_zip.OpenEntry(index))
            Fail(m_path, "entry \"" + name + "\" cannot be opened");
        std::vector<unsigned char> buffer(kBlock);
        for (;;) {
            const std::size_t got = m_zip.ReadEntry(buffer.data(), buffer.size());
            if (got > 0)
                sink(buffer.data(), got);
            if (got < buffer.size())
                break;
        }
        if (m_zip.CloseEntry() != 1)
            Fail(m_path, "entry \"" + name + "\" could not be read to its end");
    } catch (...) {
        m_zip.CloseEntry({}, true);
        try {
            RethrowAsToolError(m_path);
        } catch (const CToolError& e) {
            Fail({}, std::string(e.what()) + " (entry \"" + name + "\")");
        }
    }
}

bool SameEntryData(CArchiveReader& a, int indexA, CArchiveReader& b, int indexB)
{
    const CZipEntryHeader& ha = a.Header(indexA);
    const CZipEntryHeader& hb = b.Header(indexB);
    if (ha.m_uncompressedSize != hb.m_uncompressedSize || ha.m_crc32 != hb.m_crc32)
        return false;
    // Equal CRCs almost always mean equal data; the bytes decide.
    CZipPackage& za = a.Zip();
    CZipPackage& zb = b.Zip();
    bool same = true;
    try {
        if (!za.OpenEntry(indexA))
            Fail(a.Path(), "entry \"" + ha.m_name + "\" cannot be opened");
        if (!zb.OpenEntry(indexB))
            Fail(b.Path(), "entry \"" + hb.m_name + "\" cannot be opened");
        std::vector<unsigned char> bufferA(kBlock), bufferB(kBlock);
        for (;;) {
            const std::size_t gotA = za.ReadEntry(bufferA.data(), bufferA.size());
            const std::size_t gotB = zb.ReadEntry(bufferB.data(), bufferB.size());
            if (gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), gotA) != 0) {
                same = false;
                break;
            }
            if (gotA < bufferA.size())
                break;
        }
        za.CloseEntry(); // checks the CRC-32 when read to the end
        zb.CloseEntry();
    } catch (...) {
        za.CloseEntry({}, true);
        zb.CloseEntry({}, true);
        throw;
    }
    return same;
}

std::string EncipheredName(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        Fail({}, "\"" + name + "\" cannot be a package entry name");
    const std::string password = PackagePassword();
    std::string stored = CZipCipher::EncipherName(name, password);
    if (CZipCipher::DecipherName(stored, password) != name)
        Fail({}, "package entry name \"" + name + "\" cannot be enciphered so that it reads back; rename the file");
    return stored;
}

CArchiveWriter::CArchiveWriter(const std::string& path, bool package) : m_path(path), m_package(package)
{
    try {
        if (!m_zip.Open(path, CZipPackage::modeCreate))
            Fail(path, "cannot be created");
        if (package)
            m_zip.SetPassword(PackagePassword());
    } catch (...) {
        m_zip.Close(true);
        RethrowAsToolError(path);
    }
}

CArchiveWriter::~CArchiveWriter()
{
    m_zip.Close(true);
}

std::uint64_t CArchiveWriter::AddFile(const std::string& name, const std::string& sourcePath, int level,
                                      const std::function<void(std::uint64_t)>& progress)
{
    CZipEntryHeader header;
    header.SetName(m_package ? EncipheredName(name) : name);
    header.m_name = name;
    std::uint64_t total = 0;
    bool entryOpen = false;
    std::string failing = m_path;
    try {
        platform::CZipBigFile file;
        failing = sourcePath;
        file.Open(sourcePath, platform::CZipBigFile::modeRead);
        // The file's time goes along, its attributes do not: a tree checked
        // out read-only must not make the players' files read-only. Only a
        // program's execute bit travels, as Unix records it (a plain file
        // with read and write for its owner, read for the others, and the
        // execute bits of the tree's file).
        std::uint32_t attributes = 0;
        file.GetStamp(header.m_modDate, header.m_modTime, attributes);
        header.m_externalAttr = CZipEntryHeader::kAttrArchive;
        if (const std::uint32_t execute = file.PermissionBits() & 0111u; execute != 0) {
            header.m_versionMadeBy = CZipEntryHeader::kHostUnix << 8;
            header.m_externalAttr |= (0100644u | execute) << 16;
        }
        failing = m_path;
        if (!m_zip.OpenNewEntry(header, level))
            Fail(m_path, "cannot add \"" + name + "\" (an archive holds at most 65535 entries)");
        entryOpen = true;
        std::vector<unsigned char> buffer(kBlock);
        for (;;) {
            failing = sourcePath;
            const std::size_t got = file.Read(buffer.data(), buffer.size());
            failing = m_path;
            if (got > 0 && !m_zip.WriteNewEntry(buffer.data(), got))
                Fail(m_path, "cannot write entry \"" + name + "\"");
            total += got;
            if (progress)
                progress(got);
            if (got < buffer.size())
                break;
        }
        entryOpen = false;
        if (!m_zip.CloseNewEntry())
            Fail(m_path, "cannot finish entry \"" + name + "\"");
    } catch (...) {
        if (entryOpen)
            m_zip.CloseNewEntry(true);
        RethrowAsToolError(failing);
    }
    return total;
}

void CArchiveWriter::AddFolder(const std::string& name)
{
    const std::string folder = !name.empty() && name.back() == '/' ? name : name + "/";
    CZipEntryHeader header;
    header.SetName(m_package ? EncipheredName(folder) : folder);
    header.m_name = folder;
    header.m_externalAttr = CZipEntryHeader::kAttrDirectory;
    try {
        if (!m_zip.OpenNewEntry(header, 0))
            Fail(m_path, "cannot add \"" + folder + "\" (an archive holds at most 65535 entries)");
        // A folder has no data: its entry ends at once.
        if (!m_zip.CloseNewEntry())
            Fail(m_path, "cannot finish entry \"" + folder + "\"");
    } catch (...) {
        RethrowAsToolError(m_path);
    }
}

void CArchiveWriter::CopyRaw(CArchiveReader& source, int index)
{
    try {
        if (!m_zip.CopyEntryRaw(source.Zip(), index))
            Fail(m_path, "cannot take entry \"" + source.Header(index).m_name + "\" of " + source.Path() +
                             " (more than 65535 entries?)");
    } catch (...) {
        RethrowAsToolError(source.Path());
    }
}

void CArchiveWriter::Close()
{
    try {
        m_zip.Close();
    } catch (...) {
        m_zip.Close(true);
        RethrowAsToolError(m_path);
    }
}

} // namespace vhpatch
