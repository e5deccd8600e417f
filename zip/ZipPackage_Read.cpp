// Reading and extracting entries.
#include "zip/ZipPackage.h"

#include "platform/BigFile.h"
#include "platform/Window.h"
#include "zip/ZipStream.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

using namespace zipfmt;
using platform::CZipBigFile;

// Checks that the local header's fixed part, the given name-and-extra length and the header's
// compressed size fit within Room() for this entry; if not, the entry is reported through
// Damaged(). For example, a 30-byte fixed part, 20 bytes of name and extra and 1000 compressed
// bytes need a room of at least 1050.
void CZipPackage::CheckLocalExtent(int index, std::uint64_t variableLength) const
{
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    const std::uint64_t extent = CZipEntryHeader::kLocalFixedSize + variableLength + header.m_compressedSize;
    if (extent > m_directory.Room(static_cast<std::size_t>(index)))
        Damaged();
}

void CZipPackage::SeekToData(int index)
{
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    // The local header is found on the entry's start volume at the offset given in the central
    // record, mapped through PhysicalOffset.
    m_store.Seek(header.m_diskStart, PhysicalOffset(header.m_localHeaderOffset));
    unsigned char local[CZipEntryHeader::kLocalFixedSize];
    m_store.ReadExact(local, sizeof local);
    if (Get32(local) != CZipEntryHeader::kLocalSignature)
        Damaged();
    // Bytes 26 and 28 of a local header hold the name length and the extra-field length. These are
    // taken from the local copy, since they may differ from the central record and only the local
    // values say where the data begins.
    const std::uint32_t skip = static_cast<std::uint32_t>(Get16(local + 26)) + Get16(local + 28);
    CheckLocalExtent(index, skip);
    // The variable part may run into the next volume, so it is read rather
    // than skipped by position.
    unsigned char scratch[4096];
    // When this loop ends, the store sits on the first byte of the entry's data, which is the
    // encryption header for encrypted entries.
    for (std::uint32_t left = skip; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, sizeof scratch);
        m_store.ReadExact(scratch, n);
        left -= n;
    }
}

// Returns false without changing state for a bad index, an entry already open, an empty work
// buffer or a missing password. A wrong password throws badPassword before any state is set, so
// the package stays at stateNone. On success it sets up the counters that ReadEntry consumes and
// CloseEntry checks.
bool CZipPackage::OpenEntry(int index)
{
    if (!ValidIndex(index) || m_state != stateNone || m_buffer.empty())
        return false;
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    if (header.IsEncrypted() && m_password.empty())
        return false;
    // Only method 0 (stored) and method 8 (deflate) can be read.
    if (header.m_method != 0 && header.m_method != 8)
        Damaged();
    std::uint64_t compressed = header.m_compressedSize;
    if (header.IsEncrypted()) {
        if (compressed < CZipCipher::kHeaderSize)
            Damaged();
        // The encryption header is counted in the compressed size but is not entry data, so it is
        // subtracted here. This also lets the stored-size check below compare like with like.
        compressed -= CZipCipher::kHeaderSize;
    }
    if (header.m_method == 0 && compressed != header.m_uncompressedSize)
        Damaged();

    SeekToData(index);
    if (header.IsEncrypted()) {
        unsigned char check[CZipCipher::kHeaderSize];
        m_store.ReadExact(check, sizeof check);
        m_cipher.Init(m_password);
        m_cipher.Decipher(check, sizeof check);
        // The last byte of the deciphered encryption header must match the header's check byte.
        // Deciphering it also advances the cipher keys to the point where the data begins.
        if (check[CZipCipher::kHeaderSize - 1] != header.PasswordCheckByte())
            CZipException::Throw(CZipException::badPassword, m_path);
    }
    if (header.m_method == 8)
        m_inflater = std::make_unique<CZipInflater>(m_path);
    m_encrypted = header.IsEncrypted();
    m_compressedLeft = compressed;
    m_uncompressedLeft = header.m_uncompressedSize;
    m_bufferPos = m_bufferLength = 0;
    m_crc = 0;
    m_streamFinished = false;
    m_entry = index;
    m_state = stateReading;
    return true;
}

std::size_t CZipPackage::RefillReadBuffer()
{
    // Reads at most the buffer size and never past the entry's compressed data; it returns 0 once
    // that data is used up. Bytes are deciphered in the order they are read, which keeps the
    // cipher state in step with the file.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_compressedLeft, m_buffer.size()));
    m_store.ReadExact(m_buffer.data(), want);
    if (m_encrypted)
        m_cipher.Decipher(m_buffer.data(), want);
    m_compressedLeft -= want;
    m_bufferPos = 0;
    m_bufferLength = want;
    return want;
}

// Fills up to size bytes and returns fewer only at the end of the entry. It returns 0 when no
// entry is open or the entry is exhausted. The CRC runs over the bytes handed out, so CloseEntry
// can compare it once the whole entry has been read.
std::size_t CZipPackage::ReadEntry(void* buffer, std::size_t size)
{
    if (m_state != stateReading || size == 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    if (!m_inflater) {
        while (done < size && (m_bufferPos < m_bufferLength || m_compressedLeft > 0)) {
            // Example: with a 64 KiB work buffer and 200 KiB still wanted, an empty buffer is
            // bypassed and the bytes go directly into the caller's memory, deciphered in place.
            if (m_bufferPos == m_bufferLength && size - done >= m_buffer.size()) {
                // Stored data bound for a large buffer goes straight there.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_compressedLeft, size - done));
                m_store.ReadExact(out + done, n);
                if (m_encrypted)
                    m_cipher.Decipher(out + done, n);
                m_compressedLeft -= n;
                done += n;
                continue;
            }
            if (m_bufferPos == m_bufferLength)
                RefillReadBuffer();
            const std::size_t n = std::min(size - done, m_bufferLength - m_bufferPos);
            std::memcpy(out + done, m_buffer.data() + m_bufferPos, n);
            m_bufferPos += n;
            done += n;
        }
        // OpenEntry made compressed and uncompressed sizes equal for stored entries, so the bytes
        // copied also count down the uncompressed size.
        m_uncompressedLeft -= done;
    } else {
        while (done < size && !m_streamFinished) {
            // New input is supplied only after the inflater has used up all of the previous block.
            if (m_inflater->InputLeft() == 0 && m_compressedLeft > 0) {
                RefillReadBuffer();
                m_inflater->SetInput(m_buffer.data(), m_bufferLength);
            }
            // One byte beyond the promised size is asked for, so that data
            // inflating past the header's size shows up as damage.
            const std::size_t room = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - done, m_uncompressedLeft + 1));
            const std::size_t inputBefore = m_inflater->InputLeft();
            const std::size_t n = m_inflater->Inflate(out + done, room, m_streamFinished);
            if (n > m_uncompressedLeft)
                Damaged();
            m_uncompressedLeft -= n;
            done += n;
            // An inflate call with no output, no input consumed and no stream end would repeat
            // forever, so it counts as damage. This applies when no compressed data is left to
            // supply, or when input was there but went unused.
            if (n == 0 && !m_streamFinished && m_inflater->InputLeft() == inputBefore &&
                (m_compressedLeft == 0 || inputBefore > 0))
                Damaged(); // the compressed data ends before the stream does
        }
        // A stream that ends before delivering the header's uncompressed size is damaged too.
        if (m_streamFinished && m_uncompressedLeft > 0)
            Damaged();
    }
    // Chained from 0, which OpenEntry set, over exactly the bytes returned.
    m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, out, done));
    return done;
}

void CZipPackage::ReleaseReadEntry() noexcept
{
    // The state is reset only from stateReading, so calling this while a new entry is being
    // written leaves that write alone; m_entry is reset either way.
    m_inflater.reset();
    if (m_state == stateReading)
        m_state = stateNone;
    m_entry = -1;
}

// Returns -1 when no entry is open or the entry was not read to its end. It returns 1 on success
// or when afterException is set, in which case nothing is checked. It returns 0 if targetPath
// cannot be opened or stamped with the time, and -2 if its attributes cannot be set. A CRC
// mismatch throws badCrc. The entry is released in every case once it was open.
int CZipPackage::CloseEntry(std::string_view targetPath, bool afterException)
{
    if (m_state != stateReading)
        return -1;
    // Copied before ReleaseReadEntry resets m_entry to -1.
    const CZipEntryHeader header = m_directory.Header(static_cast<std::size_t>(m_entry));
    const bool complete = m_uncompressedLeft == 0;
    ReleaseReadEntry();
    if (afterException)
        return 1;
    // A partly read entry has a CRC over only some of its bytes, so it is not checked.
    if (!complete)
        return -1;
    if (m_crc != header.m_crc32)
        CZipException::Throw(CZipException::badCrc, m_path);
    if (!targetPath.empty()) {
        CZipBigFile target;
        try {
            target.Open(std::string(targetPath), CZipBigFile::modeReadWrite);
            target.SetModificationTime(header.m_modDate, header.m_modTime);
        } catch (const platform::CBigFileException&) {
            return 0;
        }
        try {
            target.SetAttributes(header.m_externalAttr);
            target.AddExecuteBits(header.UnixMode());
        } catch (const platform::CBigFileException&) {
            return -2;
        }
    }
    return 1;
}

namespace {

// The name below the target folder; empty when the name is unsafe.
std::string SafeRelativeName(std::string_view name, bool keepPaths)
{
    // Rejected forms: empty, containing NUL, starting with a separator, or a drive prefix such as
    // "C:". Any ".." component rejects the whole name, while "." and empty components are dropped.
    // Both separators become '/'. Example: "a\./b//c.txt" gives "a/b/c.txt", or "c.txt" without
    // paths; "a/../b" gives an empty string.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return {};
    if (name[0] == '/' || name[0] == '\\')
        return {};
    if (name.size() >= 2 && name[1] == ':')
        return {};
    std::string out;
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty())
            return true;
        if (part == "..")
            return false;
        if (part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush())
                return {};
        } else {
            part.push_back(c);
        }
    }
    if (!flush())
        return {};
    if (!keepPaths) {
        const std::size_t slash = out.rfind('/');
        if (slash != std::string::npos)
            out.erase(0, slash + 1);
    }
    return out;
}

} // namespace

// The entry must already be open through OpenEntry. It is copied block by block into file; a block
// shorter than the buffer marks the end, so an entry whose size is a multiple of bufferSize ends
// with one zero-byte read. Returns false if the callback stops the copy, if CloseEntry does not
// return 1, or if the time or attributes cannot be set. Any exception closes the entry and is
// rethrown.
bool CZipPackage::ExtractToFile(int index, CZipBigFile& file, platform::CMessageTarget* window,
                                unsigned percentMessage, unsigned bytesMessage, ProgressCallback callback,
                                void* callbackData, std::size_t bufferSize)
{
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    const std::uint64_t size = header.m_uncompressedSize;
    // Guards the percentage against division by zero for empty entries. Example: 50 of 200 bytes
    // posts 25.
    const std::uint64_t divisor = size == 0 ? 1 : size;
    std::vector<unsigned char> block(bufferSize);
    std::uint64_t total = 0;
    bool stopped = false;
    try {
        for (;;) {
            const std::size_t n = ReadEntry(block.data(), block.size());
            file.Write(block.data(), n);
            total += n;
            if (callback != nullptr && !callback(size, total, callbackData)) {
                stopped = true;
                break;
            }
            if (window != nullptr) {
                window->PostMessage(percentMessage, static_cast<platform::WPARAM>(total * 100 / divisor), 0);
                window->PostMessage(bytesMessage, static_cast<platform::WPARAM>(total),
                                    static_cast<platform::LPARAM>(size));
            }
            if (n < block.size())
                break;
        }
    } catch (...) {
        // Closing with afterException set returns the package to stateNone without CRC checks
        // before the exception goes on.
        CloseEntry({}, true);
        throw;
    }
    if (stopped) {
        CloseEntry({}, true);
        return false;
    }
    // Copied because CloseEntry releases the entry this reference came from.
    const CZipEntryHeader stamp = header;
    const int closed = CloseEntry();
    if (closed != 1)
        return false;
    try {
        file.SetModificationTime(stamp.m_modDate, stamp.m_modTime);
    } catch (const platform::CBigFileException&) {
        return false;
    }
    try {
        file.SetAttributes(stamp.m_externalAttr);
        file.AddExecuteBits(stamp.UnixMode());
    } catch (const platform::CBigFileException&) {
        return false;
    }
    return true;
}

// Builds the target from targetFolder plus a sanitized relative name, taken from newName when
// given. An unsafe name is reported through Damaged(). A bufferSize of 0 selects 64 KiB.
bool CZipPackage::ExtractEntry(platform::CMessageTarget* window, unsigned percentMessage, unsigned bytesMessage,
                               int index, std::string_view targetFolder, bool keepPaths, std::string_view newName,
                               ProgressCallback callback, void* callbackData, std::size_t bufferSize)
{
    if (targetFolder.empty() && bufferSize == 0)
        return false;
    if (targetFolder.empty() || !ValidIndex(index) || m_state != stateNone)
        return false;
    if (bufferSize == 0)
        bufferSize = 65536;
    const CZipEntryHeader& header = m_directory.Header(static_cast<std::size_t>(index));
    const std::string relative = SafeRelativeName(newName.empty() ? std::string_view(header.m_name) : newName,
                                                  keepPaths);
    const std::string folder(targetFolder);
    if (relative.empty())
        Damaged();
    // Folder entries are never opened for reading; with keepPaths the folders are created beneath
    // the target folder, and the call returns true either way.
    if (header.IsDirectory()) {
        // Without paths a folder entry has no name of its own to make.
        if (keepPaths)
            CZipBigFile::CreateFoldersBeneath(folder, relative);
        return true;
    }
    if (!OpenEntry(index))
        return false;
    CZipBigFile file;
    try {
        file = CZipBigFile::CreateBeneath(folder, relative);
    } catch (...) {
        // The entry is already open here, so it must be closed before the creation failure goes
        // on.
        CloseEntry({}, true);
        throw;
    }
    const bool done = ExtractToFile(index, file, window, percentMessage, bytesMessage, callback, callbackData,
                                    bufferSize);
    // Closed whatever the outcome of the extraction.
    file.Close();
    return done;
}

// Extracts to an explicit file path without a progress callback. Folder entries are refused.
bool CZipPackage::ExtractEntryTo(int index, const std::string& filePath, platform::CMessageTarget* window,
                                 unsigned percentMessage, unsigned bytesMessage, std::size_t bufferSize)
{
    if (filePath.empty() || !ValidIndex(index) || m_state != stateNone || IsDirectory(index))
        return false;
    if (bufferSize == 0)
        bufferSize = 65536;
    // The file's folder is the caller's; only its last component is created.
    const std::size_t separator = filePath.find_last_of("/\\");
    // Example: "out/a.txt" gives folder "out/" and name "a.txt"; "a.txt" gives folder "." and name
    // "a.txt".
    const std::string folder = separator == std::string::npos ? std::string(".") : filePath.substr(0, separator + 1);
    const std::string name = separator == std::string::npos ? filePath : filePath.substr(separator + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    if (!OpenEntry(index))
        return false;
    CZipBigFile file;
    try {
        file = CZipBigFile::CreateBeneath(folder, name);
    } catch (...) {
        CloseEntry({}, true);
        throw;
    }
    const bool done = ExtractToFile(index, file, window, percentMessage, bytesMessage, nullptr, nullptr, bufferSize);
    file.Close();
    return done;
}
