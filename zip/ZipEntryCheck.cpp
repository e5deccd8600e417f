#include "zip/ZipEntryCheck.h"

#include "zip/ZipEntryHeader.h"
#include "zip/ZipException.h"
#include "zip/ZipStream.h"

#include <algorithm>
#include <zlib.h>

namespace {

// Inflated bytes are only counted and summed: a small window will do.
constexpr std::size_t kOutputSize = 65536;

} // namespace

CZipEntryCheck::CZipEntryCheck(std::string archivePath) : m_path(std::move(archivePath)) {}

CZipEntryCheck::~CZipEntryCheck() = default;

void CZipEntryCheck::Damaged() const
{
    CZipException::Throw(CZipException::badZipFile, m_path);
}

void CZipEntryCheck::Begin(const CZipEntryHeader& header, std::string_view password)
{
    m_inflater.reset();
    if (header.m_method != 0 && header.m_method != 8)
        Damaged();
    std::uint64_t compressed = header.m_compressedSize;
    m_encrypted = header.IsEncrypted();
    if (m_encrypted) {
        if (compressed < CZipCipher::kHeaderSize)
            Damaged();
        compressed -= CZipCipher::kHeaderSize;
        m_cipher.Init(password);
        m_expectedCheck = header.PasswordCheckByte();
    }
    if (header.m_method == 0 && compressed != header.m_uncompressedSize)
        Damaged();
    m_deflated = header.m_method == 8;
    if (m_deflated) {
        m_inflater = std::make_unique<CZipInflater>(m_path);
        m_output.resize(kOutputSize);
    }
    m_finished = false;
    m_headerLeft = m_encrypted ? CZipCipher::kHeaderSize : 0;
    m_storedLeft = header.m_compressedSize;
    m_uncompressedLeft = header.m_uncompressedSize;
    m_expectedCrc = header.m_crc32;
    m_crc = 0;
}

void CZipEntryCheck::Feed(unsigned char* data, std::size_t size)
{
    if (size > m_storedLeft)
        Damaged();
    if (m_encrypted)
        m_cipher.Decipher(data, size);
    FeedDeciphered(data, size);
}

void CZipEntryCheck::FeedDeciphered(const unsigned char* data, std::size_t size)
{
    if (size > m_storedLeft)
        Damaged();
    m_storedLeft -= size;
    if (m_headerLeft > 0) {
        const std::size_t n = std::min(size, m_headerLeft);
        m_headerLeft -= n;
        // The header's last byte is the check byte.
        if (m_headerLeft == 0 && data[n - 1] != m_expectedCheck)
            CZipException::Throw(CZipException::badPassword, m_path);
        data += n;
        size -= n;
    }
    Take(data, size);
}

void CZipEntryCheck::Take(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (!m_deflated) {
        m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, data, size));
        m_uncompressedLeft -= size;
        return;
    }
    // Bytes after the end of the deflate stream are not looked at.
    if (m_finished)
        return;
    m_inflater->SetInput(data, size);
    for (;;) {
        // One byte beyond the promised size is asked for, so that data
        // inflating past the header's size shows up as damage.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_output.size(), m_uncompressedLeft + 1));
        const std::size_t inputBefore = m_inflater->InputLeft();
        const std::size_t n = m_inflater->Inflate(m_output.data(), room, m_finished);
        if (n > m_uncompressedLeft)
            Damaged();
        m_uncompressedLeft -= n;
        m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, m_output.data(), n));
        if (m_finished) {
            if (m_uncompressedLeft > 0)
                Damaged();
            return;
        }
        if (n == 0 && m_inflater->InputLeft() == inputBefore) {
            if (inputBefore > 0)
                Damaged(); // the stream cannot go on with the bytes it has
            return;        // it needs the next piece
        }
    }
}

void CZipEntryCheck::End()
{
    const bool complete = m_storedLeft == 0 && m_headerLeft == 0 && (!m_deflated || m_finished) && m_uncompressedLeft == 0;
    m_inflater.reset();
    if (!complete)
        Damaged(); // the compressed data end before the stream does
    if (m_crc != m_expectedCrc)
        CZipException::Throw(CZipException::badCrc, m_path);
}
