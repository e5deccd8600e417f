// Writing, copying and deleting entries.
#include "zip/ZipPackage.h"

#include "platform/BigFile.h"
#include "zip/ZipStream.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <zlib.h>

using namespace zipfmt;
using platform::CZipBigFile;

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Block size for moving and copying raw entry data.
constexpr std::size_t kMoveBlock = 1 << 20;

} // namespace

bool CZipPackage::CanAddEntry() const noexcept
{
    // New entries are written only to a single-file store that is open, writable, idle and below
    // the entry limit, and only with a work buffer.
    return !IsClosed() && !m_readOnly && m_state == stateNone && !m_buffer.empty() &&
           m_store.GetMode() == CZipVolumeStore::singleFile && m_directory.Count() < CZipDirectory::kMaxEntries;
}

std::uint32_t CZipPackage::NextRandom() noexcept
{
    // Linear congruential step. The top bits of the low 31 are returned, so the result is always
    // 0..32767.
    m_randomState = m_randomState * 214013u + 2531011u;
    return (m_randomState >> 16) & 0x7FFF;
}

void CZipPackage::WriteEncryptionHeader()
{
    unsigned char header[CZipCipher::kHeaderSize];
    m_cipher.Init(m_password);
    // A nonzero m_fixedSeed makes the encryption header repeat from run to run; otherwise the seed
    // comes from std::random_device.
    m_randomState = m_fixedSeed != 0 ? m_fixedSeed : std::random_device()();
    for (std::size_t i = 0; i < CZipCipher::kHeaderSize - 2; ++i) {
        const std::uint32_t r = NextRandom();
        // Uses bits 6..13 of the random value, or its low byte when those bits are all zero.
        // Example: 0x1234 gives 0x48. Each byte is enciphered in turn, so the cipher keys advance
        // through the header before any data.
        header[i] = m_cipher.EncipherByte(static_cast<unsigned char>((r & 0x3FC0) != 0 ? r >> 6 : r));
    }
    // The last two header bytes carry the modification time, low byte first. The final byte is
    // what OpenEntry compares with PasswordCheckByte().
    header[10] = m_cipher.EncipherByte(static_cast<unsigned char>(m_newHeader.m_modTime & 0xFF));
    header[11] = m_cipher.EncipherByte(static_cast<unsigned char>(m_newHeader.m_modTime >> 8));
    m_store.Write(header, sizeof header);
}

// Returns false if no entry can be added, or if sourcePath cannot be opened to take its time and
// attributes. It writes the local header, plus the encryption header when a password is set, at
// m_dataEnd. It then leaves the package in stateWriting for WriteNewEntry and CloseNewEntry.
bool CZipPackage::OpenNewEntry(const CZipEntryHeader& source, int level, std::string_view sourcePath)
{
    if (!CanAddEntry())
        return false;
    CZipEntryHeader header = source;
    if (!sourcePath.empty()) {
        try {
            CZipBigFile file;
            file.Open(std::string(sourcePath), CZipBigFile::modeRead);
            file.GetStamp(header.m_modDate, header.m_modTime, header.m_externalAttr);
        } catch (const platform::CBigFileException&) {
            return false;
        }
    }
    if (header.m_storedName.empty())
        header.SetName("file" + std::to_string(m_directory.Count()));
    // Lengths are stored in 16-bit fields, so anything over 65535 bytes cannot be written.
    if (header.m_storedName.size() > 0xFFFF || header.m_extraField.size() > 0xFFFF ||
        header.m_comment.size() > 0xFFFF)
        CZipException::Throw(CZipException::tooLongFileName, m_path);
    if (m_dataEnd > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    // Levels outside -1..9 fall back to -1.
    if (level < -1 || level > 9)
        level = -1;

    const bool encrypted = !m_password.empty();
    // The host keeps its byte: attributes recorded by Unix (a program's
    // execute bit) stay readable as such.
    header.m_versionMadeBy = static_cast<std::uint16_t>((source.m_versionMadeBy & 0xFF00) | 20);
    header.m_versionNeeded = 20;
    header.m_crc32 = 0;
    header.m_uncompressedSize = 0;
    // The local header is written now with placeholder values; CloseNewEntry patches CRC and sizes
    // later.
    header.m_compressedSize = encrypted ? CZipCipher::kHeaderSize : 0;
    header.m_method = (level == 0 || header.IsDirectory()) ? 0 : 8;
    std::uint16_t flags = 0;
    if (header.m_method == 8) {
        // General-purpose bits 1 and 2 record the deflate speed option: 6 for level 1, 4 for level
        // 2, 2 for levels 8 and 9, and 0 otherwise.
        if (level == 1)
            flags = 6;
        else if (level == 2)
            flags = 4;
        else if (level == 8 || level == 9)
            flags = 2;
    }
    if (encrypted)
        flags |= CZipEntryHeader::kFlagEncrypted | CZipEntryHeader::kFlagDescriptor;
    header.m_flags = flags;
    header.m_diskStart = 0;
    // The 32-bit field cannot overflow, because m_dataEnd was checked against kMax32 above.
    header.m_localHeaderOffset = static_cast<std::uint32_t>(m_dataEnd);

    m_newHeader = std::move(header);
    m_modified = true;
    std::string local;
    m_newHeader.WriteLocal(local);
    m_store.Seek(0, PhysicalOffset(m_newHeader.m_localHeaderOffset));
    m_store.Write(local.data(), local.size());
    if (encrypted)
        WriteEncryptionHeader();
    if (m_newHeader.m_method == 8)
        m_deflater = std::make_unique<CZipDeflater>(m_path, level);
    m_encrypted = encrypted;
    m_crc = 0;
    m_newCompressed = 0;
    m_newUncompressed = 0;
    m_bufferLength = 0;
    m_state = stateWriting;
    return true;
}

void CZipPackage::FlushWriteBuffer()
{
    // Enciphering happens only here, so each byte passes the cipher once and in file order.
    // Compressed size counts the bytes written without the encryption header.
    if (m_bufferLength == 0)
        return;
    if (m_encrypted)
        m_cipher.Encipher(m_buffer.data(), m_bufferLength);
    m_store.Write(m_buffer.data(), m_bufferLength);
    m_newCompressed += m_bufferLength;
    m_bufferLength = 0;
}

bool CZipPackage::WriteNewEntry(const void* buffer, std::size_t size)
{
    if (m_state != stateWriting)
        return false;
    if (size == 0)
        return true;
    const auto* in = static_cast<const unsigned char*>(buffer);
    m_newUncompressed += size;
    // The total is checked before any byte is processed, so the uncompressed size can still be
    // stored in a 32-bit field.
    if (m_newUncompressed > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, in, size));
    if (!m_deflater) {
        while (size > 0) {
            const std::size_t n = std::min(size, m_buffer.size() - m_bufferLength);
            std::memcpy(m_buffer.data() + m_bufferLength, in, n);
            m_bufferLength += n;
            in += n;
            size -= n;
            if (m_bufferLength == m_buffer.size())
                FlushWriteBuffer();
        }
        return true;
    }
    m_deflater->SetInput(in, size);
    // The buffer is flushed only when full; output still held by the deflater is drained by
    // CloseNewEntry.
    while (m_deflater->InputLeft() > 0) {
        bool finished = false;
        m_bufferLength += m_deflater->Deflate(m_buffer.data() + m_bufferLength, m_buffer.size() - m_bufferLength,
                                              false, finished);
        if (m_bufferLength == m_buffer.size())
            FlushWriteBuffer();
    }
    return true;
}

// Finishes the entry written through OpenNewEntry and WriteNewEntry: it drains the deflater,
// writes a data descriptor if flagged, patches the local header and adds the record to the
// directory. With afterException set, the written bytes are dropped without advancing m_dataEnd,
// so the next entry writes over them.
bool CZipPackage::CloseNewEntry(bool afterException)
{
    if (m_state != stateWriting)
        return false;
    if (afterException) {
        m_deflater.reset();
        m_bufferLength = 0;
        m_state = stateNone;
        return true;
    }
    if (m_deflater) {
        m_deflater->SetInput(nullptr, 0);
        // Deflate is called with finish set until it reports the end, and the buffer is flushed
        // whenever it fills or the stream ends.
        for (bool finished = false; !finished;) {
            m_bufferLength += m_deflater->Deflate(m_buffer.data() + m_bufferLength,
                                                  m_buffer.size() - m_bufferLength, true, finished);
            if (m_bufferLength == m_buffer.size() || finished)
                FlushWriteBuffer();
        }
        m_deflater.reset();
    }
    FlushWriteBuffer();

    CZipEntryHeader& header = m_newHeader;
    // The encryption header is part of the compressed size in the headers. Example: 100 deflated
    // bytes under a password give 112.
    const std::uint64_t compressed = m_newCompressed + (m_encrypted ? CZipCipher::kHeaderSize : 0);
    const std::uint64_t dataEnd = m_dataEnd + header.LocalSize() + compressed;
    if (compressed > kMax32 || dataEnd > kMax32) {
        m_state = stateNone;
        CZipException::Throw(CZipException::generic, m_path);
    }
    header.m_crc32 = m_crc;
    header.m_compressedSize = static_cast<std::uint32_t>(compressed);
    header.m_uncompressedSize = static_cast<std::uint32_t>(m_newUncompressed);

    std::string fields;
    Put32(fields, header.m_crc32);
    Put32(fields, header.m_compressedSize);
    Put32(fields, header.m_uncompressedSize);
    std::uint64_t end = dataEnd;
    if (header.HasDescriptor()) {
        std::string descriptor;
        // The descriptor signature is written only for encrypted entries; the three fields follow
        // it.
        if (m_encrypted)
            Put32(descriptor, CZipEntryHeader::kDescriptorSignature);
        descriptor += fields;
        m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(dataEnd)));
        m_store.Write(descriptor.data(), descriptor.size());
        end += descriptor.size();
    }
    // Readers that trust the local header (and streaming readers) get the
    // real values in it as well.
    m_store.Seek(0, m_directory.m_startOffset + m_dataEnd + 14);
    m_store.Write(fields.data(), fields.size());

    m_dataEnd = end;
    m_state = stateNone;
    m_directory.Add(std::move(m_newHeader));
    m_newHeader = CZipEntryHeader();
    return true;
}

bool CZipPackage::CopyPreamble(CZipPackage& source)
{
    // Copying is possible only into a package with no entries and no data yet, from another idle
    // single-file package.
    if (!CanAddEntry() || m_directory.Count() != 0 || m_dataEnd != 0 || &source == this || source.IsClosed() ||
        source.m_state != stateNone || source.m_store.GetMode() != CZipVolumeStore::singleFile)
        return false;
    // What precedes the first entry; with no entry, what precedes the
    // directory.
    std::uint64_t first = source.m_directory.m_startOffset + source.m_directory.m_directoryOffset;
    for (std::size_t i = 0; i < source.m_directory.Count(); ++i)
        first = std::min(first, source.PhysicalOffset(source.m_directory.Header(i).m_localHeaderOffset));
    if (first > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(first, kMoveBlock)));
    m_store.Seek(0, m_directory.m_startOffset);
    // Copied in blocks of up to 1 MiB. m_dataEnd then puts the first new entry straight after
    // these bytes.
    for (std::uint64_t at = 0; at < first;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(first - at, block.size()));
        source.m_store.Seek(0, at);
        source.m_store.ReadExact(block.data(), n);
        m_store.Write(block.data(), n);
        at += n;
    }
    m_dataEnd = first;
    m_directory.m_comment = source.m_directory.m_comment;
    m_modified = true;
    return true;
}

// Removes one entry's bytes by sliding every later byte down over them, then truncates the store
// and drops the directory record. Returns false for a bad index, a read-only or multi-volume
// package, or work in progress. Damage is raised when the entry's extent cannot be trusted.
bool CZipPackage::DeleteEntry(int index)
{
    if (!ValidIndex(index) || m_readOnly || m_state != stateNone ||
        m_store.GetMode() != CZipVolumeStore::singleFile)
        return false;
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    const std::uint64_t offset = header.m_localHeaderOffset;
    // The next entry is the lowest local header offset above this one, or m_dataEnd when this
    // entry is last.
    std::uint64_t next = m_dataEnd;
    for (std::size_t i = 0; i < m_directory.Count(); ++i) {
        if (i == static_cast<std::size_t>(index))
            continue;
        const std::uint64_t other = m_directory.Header(i).m_localHeaderOffset;
        if (other == offset)
            Damaged(); // two entries share their data: deleting one would destroy the other
        if (other > offset && other < next)
            next = other;
    }
    if (next > m_dataEnd || offset >= m_dataEnd)
        Damaged();
    // The entry must fit before the next one, or the move would cut into it.
    m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(offset)));
    unsigned char local[CZipEntryHeader::kLocalFixedSize];
    m_store.ReadExact(local, sizeof local);
    if (Get32(local) != CZipEntryHeader::kLocalSignature)
        Damaged();
    const std::uint64_t length =
        sizeof local + static_cast<std::uint64_t>(Get16(local + 26)) + Get16(local + 28) + header.m_compressedSize;
    if (offset + length > next)
        Damaged();

    // Example: entry at 100, next at 400, data end 1000. Bytes 400..999 move to 100..699,
    // m_dataEnd becomes 700 and an entry at 400 becomes 100. Moving from low to high addresses
    // never overwrites bytes not yet read, because the target lies below the source.
    const std::uint64_t gap = next - offset;
    if (next == m_dataEnd) {
        m_dataEnd = offset;
    } else {
        std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(m_dataEnd - next, kMoveBlock)));
        for (std::uint64_t from = next; from < m_dataEnd;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_dataEnd - from, block.size()));
            m_store.Seek(0, m_directory.m_startOffset + from);
            if (m_store.Read(block.data(), n) != n)
                CZipException::Throw(CZipException::streamEnd, m_path);
            m_store.Seek(0, m_directory.m_startOffset + from - gap);
            m_store.Write(block.data(), n);
            from += n;
        }
        m_dataEnd -= gap;
        for (std::size_t i = 0; i < m_directory.Count(); ++i) {
            CZipEntryHeader& other = m_directory.Header(i);
            if (other.m_localHeaderOffset > offset)
                other.m_localHeaderOffset = static_cast<std::uint32_t>(other.m_localHeaderOffset - gap);
        }
    }
    // Cutting the store here also removes the old directory, which has to be written again.
    m_store.SetLength(m_directory.m_startOffset + m_dataEnd);
    m_directory.Remove(static_cast<std::size_t>(index));
    m_modified = true;
    return true;
}
