// The check of one entry's data as its stored bytes go by.
//
// CZipEntryCheck is handed an entry's stored bytes (encryption header and
// compressed data, as they are in the archive) in pieces of any size and
// checks them as reading the entry through CZipPackage::OpenEntry, ReadEntry
// and CloseEntry would: the encryption header's check byte against the
// password, the data deciphered, inflated (deflate) or taken as they are
// (stored), the uncompressed size and the CRC-32 against the entry's header.
// Every failure raises the same CZipException cause, with the archive path
// given at construction, that the reading would raise: 17 wrong password,
// 11 CRC-32 mismatch, 10 for sizes that cannot be or data that end early or
// inflate past the size, zlib's causes for data zlib refuses.
//
// Feed deciphers the stored bytes in place: whatever is to keep them as
// they are (a raw copy) uses them before handing them over.
#pragma once

#include "zip/ZipCipher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CZipEntryHeader;
class CZipInflater;

class CZipEntryCheck {
public:
    explicit CZipEntryCheck(std::string archivePath);
    ~CZipEntryCheck();
    CZipEntryCheck(const CZipEntryCheck&) = delete;
    CZipEntryCheck& operator=(const CZipEntryCheck&) = delete;

    // Starts on the entry of header (its method, sizes, CRC-32, flags and
    // time): raises 10 for a method other than stored and deflate and for
    // sizes no such entry can have. An encrypted entry needs the password
    // (not empty).
    void Begin(const CZipEntryHeader& header, std::string_view password);
    // The next stored bytes of the entry, no more than it stores in all.
    void Feed(unsigned char* data, std::size_t size);
    // The same for bytes the caller deciphered already, with a CZipCipher
    // started from the password at the entry's first stored byte (of an
    // entry without encryption: the stored bytes).
    void FeedDeciphered(const unsigned char* data, std::size_t size);
    // Every stored byte was fed: raises 10 when the data end before the
    // entry does, 11 when the CRC-32 differs.
    void End();

    // The stored bytes still expected.
    std::uint64_t Left() const noexcept { return m_storedLeft; }

private:
    void Take(const unsigned char* data, std::size_t size);
    [[noreturn]] void Damaged() const;

    std::string m_path;
    std::string m_password;
    CZipCipher m_cipher;
    std::unique_ptr<CZipInflater> m_inflater;
    std::vector<unsigned char> m_output;
    bool m_deflated = false;
    bool m_encrypted = false;
    bool m_finished = false;
    unsigned char m_expectedCheck = 0;
    std::size_t m_headerLeft = 0;
    std::uint64_t m_storedLeft = 0;
    std::uint64_t m_uncompressedLeft = 0;
    std::uint32_t m_expectedCrc = 0;
    std::uint32_t m_crc = 0;
};
