/*
 * Writes and parses the fixed-layout zip records for one entry: the central-directory record and
 * the local header, both little-endian through the zipfmt Put and Get helpers. The stored name,
 * not the name text, is what goes into both records, so names deciphered in memory never reach the
 * file. The size functions predict exactly the byte counts the matching Write functions append.
 */
#include "zip/ZipEntryHeader.h"

using namespace zipfmt;

void CZipEntryHeader::SetName(std::string_view name)
{
    // Both strings are set, so a name that is never deciphered reads the same through either.
    m_storedName.assign(name);
    m_name.assign(name);
}

bool CZipEntryHeader::IsDirectory() const noexcept
{
    if (m_externalAttr & kAttrDirectory)
        return true;
    // The name text is tested when it is set, else the stored name; an empty stored name is never
    // a folder. Example: "docs/" ends in '/', so it is a folder even with external attributes 0.
    return !m_storedName.empty() && (m_name.empty() ? m_storedName : m_name).back() == '/';
}

std::uint32_t CZipEntryHeader::UnixMode() const noexcept
{
    // The host is the high byte of version made by. Example: 0x031E gives host 3, and external
    // attributes 0x81A40000 give mode 0x81A4.
    return (m_versionMadeBy >> 8) == kHostUnix ? m_externalAttr >> 16 : 0;
}

std::size_t CZipEntryHeader::CentralSize() const noexcept
{
    // Example: name "a.txt" (5 bytes), no extra field or comment: 46 + 5 = 51.
    return kCentralFixedSize + m_storedName.size() + m_extraField.size() + m_comment.size();
}

void CZipEntryHeader::WriteCentral(std::string& out) const
{
    // The field order matches the offsets that ReadCentralFixed reads back.
    Put32(out, kCentralSignature);
    Put16(out, m_versionMadeBy);
    Put16(out, m_versionNeeded);
    Put16(out, m_flags);
    Put16(out, m_method);
    Put16(out, m_modTime);
    Put16(out, m_modDate);
    Put32(out, m_crc32);
    Put32(out, m_compressedSize);
    Put32(out, m_uncompressedSize);
    Put16(out, static_cast<std::uint16_t>(m_storedName.size()));
    Put16(out, static_cast<std::uint16_t>(m_extraField.size()));
    Put16(out, static_cast<std::uint16_t>(m_comment.size()));
    Put16(out, m_diskStart);
    Put16(out, m_internalAttr);
    Put32(out, m_externalAttr);
    Put32(out, m_localHeaderOffset);
    out += m_storedName;
    out += m_extraField;
    out += m_comment;
}

bool CZipEntryHeader::ReadCentralFixed(const unsigned char* p, std::uint16_t& nameLength,
                                       std::uint16_t& extraLength, std::uint16_t& commentLength) noexcept
{
    // The caller supplies at least 46 bytes at p; the signature is compared before any field is
    // read.
    if (Get32(p) != kCentralSignature)
        return false;
    m_versionMadeBy = Get16(p + 4);
    m_versionNeeded = Get16(p + 6);
    m_flags = Get16(p + 8);
    m_method = Get16(p + 10);
    m_modTime = Get16(p + 12);
    m_modDate = Get16(p + 14);
    m_crc32 = Get32(p + 16);
    m_compressedSize = Get32(p + 20);
    m_uncompressedSize = Get32(p + 24);
    // The three lengths are only returned, because the caller must still read the variable parts
    // that follow.
    nameLength = Get16(p + 28);
    extraLength = Get16(p + 30);
    commentLength = Get16(p + 32);
    m_diskStart = Get16(p + 34);
    m_internalAttr = Get16(p + 36);
    m_externalAttr = Get32(p + 38);
    m_localHeaderOffset = Get32(p + 42);
    return true;
}

std::size_t CZipEntryHeader::LocalSize() const noexcept
{
    // Unlike the central record, the local header carries no comment.
    return kLocalFixedSize + m_storedName.size() + m_extraField.size();
}

void CZipEntryHeader::WriteLocal(std::string& out) const
{
    Put32(out, kLocalSignature);
    Put16(out, m_versionNeeded);
    Put16(out, m_flags);
    Put16(out, m_method);
    Put16(out, m_modTime);
    Put16(out, m_modDate);
    Put32(out, m_crc32);
    Put32(out, m_compressedSize);
    Put32(out, m_uncompressedSize);
    Put16(out, static_cast<std::uint16_t>(m_storedName.size()));
    Put16(out, static_cast<std::uint16_t>(m_extraField.size()));
    out += m_storedName;
    out += m_extraField;
}
