// One entry of a zip archive's central directory.
//
// The stored file name holds the name bytes as they are in the archive; the
// name text is the name as the program reads it: equal to the stored file
// name, except after a package's names were deciphered, when the name text
// holds the deciphered name and the stored file name keeps the enciphered
// bytes (which is what the directory is written with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CZipEntryHeader {
public:
    static constexpr std::uint32_t kCentralSignature = 0x02014B50;
    static constexpr std::uint32_t kLocalSignature = 0x04034B50;
    static constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
    static constexpr std::size_t kCentralFixedSize = 46;
    static constexpr std::size_t kLocalFixedSize = 30;

    static constexpr std::uint16_t kFlagEncrypted = 0x0001;
    static constexpr std::uint16_t kFlagDescriptor = 0x0008;
    static constexpr std::uint32_t kAttrReadOnly = 0x01;
    static constexpr std::uint32_t kAttrDirectory = 0x10;
    static constexpr std::uint32_t kAttrArchive = 0x20;

    std::uint16_t m_versionMadeBy = 0;
    std::uint16_t m_versionNeeded = 0;
    std::uint16_t m_flags = 0;
    std::uint16_t m_method = 8;
    std::uint16_t m_modTime = 0;
    std::uint16_t m_modDate = 0;
    std::uint32_t m_crc32 = 0;
    std::uint32_t m_compressedSize = 0;
    std::uint32_t m_uncompressedSize = 0;
    std::uint16_t m_diskStart = 0;
    std::uint16_t m_internalAttr = 0;
    std::uint32_t m_externalAttr = kAttrArchive;
    std::uint32_t m_localHeaderOffset = 0;
    std::string m_storedName;
    std::string m_extraField;
    std::string m_comment;
    std::string m_name;

    // Sets the stored file name and the name text alike.
    void SetName(std::string_view name);

    bool IsEncrypted() const noexcept { return (m_flags & kFlagEncrypted) != 0; }
    bool HasDescriptor() const noexcept { return (m_flags & kFlagDescriptor) != 0; }
    // The last byte of the deciphered encryption header: the high byte of
    // the time for entries written with a data descriptor, else of the CRC.
    unsigned char PasswordCheckByte() const noexcept
    {
        return static_cast<unsigned char>(HasDescriptor() ? m_modTime >> 8 : m_crc32 >> 24);
    }
    // External attribute 0x10, or a stored name that ends in a separator
    // (such a name can only be a folder).
    bool IsDirectory() const noexcept;
    // The POSIX mode of an entry made on Unix (version made by, high byte 3:
    // the high 16 bits of the external attributes), 0 for any other.
    std::uint32_t UnixMode() const noexcept;

    static constexpr std::uint16_t kHostUnix = 3;

    // The central-directory record: fixed part, name, extra field, comment.
    std::size_t CentralSize() const noexcept;
    void WriteCentral(std::string& out) const;
    // Parses the fixed 46 bytes (signature included); the variable lengths
    // come back in the three counts. False when the signature is wrong.
    bool ReadCentralFixed(const unsigned char* p, std::uint16_t& nameLength,
                          std::uint16_t& extraLength, std::uint16_t& commentLength) noexcept;

    // The local header: fixed part, name, extra field.
    std::size_t LocalSize() const noexcept;
    void WriteLocal(std::string& out) const;
};

// Little-endian helpers of the format.
namespace zipfmt {
inline std::uint16_t Get16(const unsigned char* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
} // namespace zipfmt
