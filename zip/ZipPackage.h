// CZipPackage: one zip archive, read, extracted, added to and pruned.
//
// An archive is closed, open, or open with one entry being read (OpenEntry
// ... CloseEntry) or written (OpenNewEntry ... CloseNewEntry). Entries are
// named by number, 0 .. GetCount() - 1, in the order of the central
// directory.
//
// Failures:
// - misuse (archive closed, another entry open, number out of range, an
//   operation the archive's mode does not allow) answers false or -1;
// - damaged data raises CZipException with its cause; the archive path it
//   carries is the path of the file the archive was opened with; entries
//   whose data overlap (each other's or the directory) are damaged data;
// - input/output errors of the files raise platform::CBigFileException.
// After an exception the caller closes with the after-exception flag, which
// writes nothing; destroying an open archive does the same.
//
// Adding or deleting entries of an existing archive edits the file in place:
// new data goes where the central directory was, and the directory is
// written again only by Close. Until then (and for good after a close
// following an exception) the file on disk has no directory, so a package
// that must survive a failure is rebuilt in a copy and swapped in.
//
// Entry names are data: extraction writes only plain files and folders below
// the target folder it is given; a name with a ".." component, a leading
// separator, a drive letter or a zero byte is refused with cause 10.
//
// One thread uses one archive object at a time.
#pragma once

#include "zip/ZipCipher.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipEntryHeader.h"
#include "zip/ZipException.h"
#include "zip/ZipVolumeStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class CMessageTarget;
class CZipBigFile;
}
class CZipInflater;
class CZipDeflater;

class CZipPackage {
public:
    enum OpenMode {
        modeOpen = 0,          // existing archive, read and write
        modeOpenReadOnly = 1,  // existing archive, read only
        modeCreate = 2,        // new (or truncated) single-file archive
        modeCreateVolumes = 3, // multi-volume creation: not supported, refused
    };

    // Called by ExtractEntry after each block: (uncompressed size, bytes so
    // far, data); returning false stops the extraction.
    using ProgressCallback = bool (*)(std::uint64_t total, std::uint64_t done, void* data);

    static constexpr std::size_t kBufferSize = 16384;

    CZipPackage();
    ~CZipPackage();
    CZipPackage(const CZipPackage&) = delete;
    CZipPackage& operator=(const CZipPackage&) = delete;

    // Opens the archive (modes above) and, for modes 0 and 1, reads its
    // central directory. A split archive is opened through its last volume
    // (base.zip); base.z01, base.z02, ... are found beside it. False when
    // already open or for mode 3. Raises on damage (the archive stays closed).
    bool Open(const std::string& path, int mode = modeOpen, std::uint64_t volumeSize = 0);
    // Writes the central directory (unless read-only, unchanged or
    // afterException) and closes the files. Harmless when closed.
    void Close(bool afterException = false);
    bool IsClosed() const noexcept { return !m_store.IsOpen(); }
    // The path of the archive's current file (empty when closed).
    std::string GetArchivePath() const;

    // Empty clears the password. False while an entry is open.
    bool SetPassword(std::string_view password = {});
    // Deciphers every name text with the password (packages only; once,
    // right after Open and SetPassword). Stored names are not changed.
    void DecipherNames();
    void EnableFindFast(bool on = true);
    int GetCount() const noexcept;
    // Entry number whose name text equals name, or -1. Turns find fast on.
    int Find(std::string_view name, bool caseSensitive = false);
    bool GetEntryInfo(CZipEntryHeader& header, int index) const;
    // The entry's header (name text included), or null for a bad number.
    const CZipEntryHeader* EntryHeader(int index) const noexcept;
    bool IsDirectory(int index) const noexcept;

    // Reading one entry. OpenEntry: false for a bad number, another open
    // entry, or an encrypted entry without a password; raises 17 for a wrong
    // password and 10 for an unknown method or damaged header.
    bool OpenEntry(int index);
    // Uncompressed bytes delivered; fewer than size only at the end (0 after
    // the end or when no entry is being read).
    std::size_t ReadEntry(void* buffer, std::size_t size);
    // 1: all data delivered and its CRC-32 matched (mismatch raises 11);
    // -1: data left unread (CRC not compared) or no entry open; with a
    // target path the file there gets the entry's time and attributes:
    // 0 when setting the time failed, -2 when the attributes failed.
    // afterException: only releases the entry and answers 1.
    int CloseEntry(std::string_view targetPath = {}, bool afterException = false);

    // Writes entry index to targetFolder\name, where name is newName when
    // given, else the entry's name text, cut to its last component unless
    // keepPaths. A folder entry only creates the folder. Posts
    // percentMessage (total * 100 / size, 0) and bytesMessage (total, size)
    // to window after each block, calls callback likewise. The file gets
    // the entry's time, its read-only mark, and the execute bits of an
    // entry made on Unix. True when the whole entry was written and checked.
    bool ExtractEntry(platform::CMessageTarget* window, unsigned percentMessage, unsigned bytesMessage,
                      int index, std::string_view targetFolder, bool keepPaths = true,
                      std::string_view newName = {}, ProgressCallback callback = nullptr,
                      void* callbackData = nullptr, std::size_t bufferSize = 65536);
    // Writes entry index to exactly filePath (a trusted path chosen by the
    // caller; a symbolic link there is replaced, not followed).
    bool ExtractEntryTo(int index, const std::string& filePath, platform::CMessageTarget* window = nullptr,
                        unsigned percentMessage = 0, unsigned bytesMessage = 0,
                        std::size_t bufferSize = 65536);

    // Writing one entry at the end of the archive. The entry gets header's
    // stored file name ("file%i" when empty), times, attributes, extra field
    // and comment, and the host byte of its version made by (so that a mode
    // recorded by Unix in the attributes stays one); level 0 stores, -1..9
    // deflates; encrypted when a password is set. With sourcePath, time and attributes come from that file
    // (false when it cannot be read). False when closed, read-only, an entry
    // is open, the archive has volumes, or holds 65535 entries already.
    // Raises 16 when name, extra field or comment passes 65535 bytes.
    bool OpenNewEntry(const CZipEntryHeader& header, int level = -1, std::string_view sourcePath = {});
    bool WriteNewEntry(const void* buffer, std::size_t size);
    // Finishes the entry and adds it to the directory. afterException drops
    // it (the data already written stays unreferenced until overwritten).
    bool CloseNewEntry(bool afterException = false);

    // Copies entry index of source (open, no entry open) into this archive
    // exactly as stored: local header, data and data descriptor, without
    // deciphering or recompressing; name text and stored name are kept.
    // Same refusals as OpenNewEntry; raises 10 when the source is damaged.
    // The bytes are read and written in blocks of 1 MiB (a small entry in
    // one read and one write).
    //
    // checkData: the data are checked while they are copied, from the same
    // reads: deciphered with the source's password, inflated, their size
    // and CRC-32 compared, as reading the entry would (ZipEntryCheck.h);
    // a failure raises the cause reading would raise (17 wrong password,
    // 11 CRC-32, 10 damaged, zlib's causes) with the source's path. The
    // local header and data descriptor must also agree with the directory
    // (method, encryption, stored name, CRC-32 and sizes), else 10 once the
    // data passed (readers of the copy may go by either). False,
    // as for OpenEntry, for an encrypted entry when the source has no
    // password. Nothing else is decided: an entry copied with its check
    // is as the source stores it, encrypted or not.
    //
    // callback, when given, is called after each block with (bytes of the
    // local header and data, bytes of them copied so far); false stops the
    // copy: the entry is not added and the answer is false.
    bool CopyEntryRaw(CZipPackage& source, int index, bool checkData = false, ProgressCallback callback = nullptr,
                      void* callbackData = nullptr);

    // What CopyEntriesChecked tells its caller, on the caller's thread.
    class ICopyObserver {
    public:
        virtual ~ICopyObserver() = default;
        // Entry index of the source is being copied. A raise concerns the
        // entry named last: before the failure of an entry named earlier
        // is raised, that entry is named again.
        virtual void EntryStarting(int index) = 0;
        // Entry index is in this archive, checked.
        virtual void EntryCopied(int index) = 0;
        // Asked between batches and entries and at least once for every
        // MiB copied; false stops the copy.
        virtual bool KeepGoing() = 0;
        // CopyEntriesMerged: entry index of the base is being copied (a
        // raise from it concerns it), and is copied.
        virtual void KeptStarting(int /*index*/) {}
        virtual void KeptCopied(int /*index*/) {}
    };

    // Copies the entries of source named by indices, in that order, each as
    // CopyEntryRaw(source, index, true) copies and checks it: the same bytes,
    // refusals and raises (of several damaged entries, the first raises).
    // Faster for many small entries: those of up to 1 MiB go in batches of
    // up to 2 MiB, each entry read and written at once and the data of a
    // batch deciphered four entries side by side
    // (CZipCipher::DecipherSideBySide); a batch is then inflated and
    // CRC-checked on a thread of the archive's own while the next batch is
    // read (the caller's thread joins in once it is done with that one),
    // and its entries added in order once they passed. Larger entries
    // (and any whose local header differs from the directory's record) go
    // alone, block by block. Memory: two batches and one block.
    // False when stopped by the observer or refused as CopyEntryRaw
    // refuses: entries added before stay, no later one is added.
    bool CopyEntriesChecked(CZipPackage& source, const std::vector<int>& indices, ICopyObserver& observer);

    // The entries of a package merge: the entries kept of base, each as
    // CopyEntryRaw(base, index) copies it, then the entries changed of
    // source, as CopyEntriesChecked(source, changed) copies them: the same
    // archive, refusals and raises. Faster: the changed entries are written
    // beyond the room the directory of base gives the kept ones, and checked
    // on the archive's thread while the kept entries are still being copied
    // (one changed batch whenever the checker is ready for one). Where a kept
    // entry's local header or data descriptor does not take the room the
    // directory tells, the kept entries are copied again from the first
    // and the changed ones after them, one after the other (read a second
    // time; the observer hears of them again).
    bool CopyEntriesMerged(CZipPackage& base, const std::vector<int>& kept, CZipPackage& source,
                           const std::vector<int>& changed, ICopyObserver& observer);

    // Gives a newly created archive (no entry yet) what source holds besides
    // its entries: the bytes in front of its first entry (a header of the
    // file's own, a self-extractor's program), copied byte for byte to the
    // start of this file, and the archive comment. Entries written afterwards
    // count their offsets from the start of the file, so every zip reader
    // finds them after those bytes. False when this archive is not new and
    // empty, or source is not an open single-file archive with no entry open.
    bool CopyPreamble(CZipPackage& source);

    // Removes the entry's data and header, moving later data down. False for
    // a multi-volume or read-only archive, a bad number or an open entry.
    // Raises 10 when entries overlap, 2 when the move falls short.
    bool DeleteEntry(int index);

    // Tests: a fixed seed makes the encryption headers repeatable, so that
    // written archives compare byte for byte. 0 returns to random seeds.
    void SetRandomSeed(std::uint32_t seed) noexcept { m_fixedSeed = seed; }

private:
    enum State { stateNone, stateReading, stateWriting };
    struct BatchEntry;
    struct Batch;
    class BatchChecker;
    class CheckedCopier;
    // An entry copied by a CheckedCopier, waiting for its directory record.
    struct CopiedEntry {
        CZipEntryHeader header;
        std::uint64_t end = 0;
    };
    bool AddCopied(std::vector<CopiedEntry>& copied);

    bool ValidIndex(int index) const noexcept;
    std::uint64_t PhysicalOffset(std::uint32_t offset) const noexcept;
    // Positions the store at the data of the entry (after the local header).
    void SeekToData(int index);
    // Raises cause 10 when the entry's local header, name, extra field and
    // data would run into the next entry or the directory.
    void CheckLocalExtent(int index, std::uint64_t variableLength) const;
    std::size_t RefillReadBuffer();
    void ReleaseReadEntry() noexcept;
    bool CanAddEntry() const noexcept;
    // CopyEntryRaw's copy to the given offset of this archive's file: header
    // gets the entry's directory record (its offset set), written its bytes
    // from local header to data descriptor; the directory is not touched.
    bool CopyEntryRawTo(CZipPackage& source, int index, bool checkData, ProgressCallback callback,
                        void* callbackData, std::uint64_t start, CZipEntryHeader& header, std::uint64_t& written);
    // Reads the entries of a batch into their slots of the batch buffer
    // and parses their local headers; answers how many fit their slots (the
    // batch is cut there).
    std::size_t ReadBatch(CZipPackage& source, Batch& batch);
    void FlushWriteBuffer();
    void WriteEncryptionHeader();
    std::uint32_t NextRandom() noexcept;
    bool ExtractToFile(int index, platform::CZipBigFile& file, platform::CMessageTarget* window,
                       unsigned percentMessage, unsigned bytesMessage, ProgressCallback callback,
                       void* callbackData, std::size_t bufferSize);
    [[noreturn]] void Damaged() const;

    CZipVolumeStore m_store;
    CZipDirectory m_directory;
    std::string m_path;
    bool m_readOnly = false;
    bool m_modified = false;
    // End of the entries' data, relative to the archive's start: where new
    // entries and the directory go.
    std::uint64_t m_dataEnd = 0;

    std::string m_password;
    CZipCipher m_cipher;
    std::uint32_t m_fixedSeed = 0;
    std::uint32_t m_randomState = 0;

    State m_state = stateNone;
    int m_entry = -1;
    std::vector<unsigned char> m_buffer;
    std::size_t m_bufferPos = 0;
    std::size_t m_bufferLength = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_compressedLeft = 0;
    std::uint64_t m_uncompressedLeft = 0;
    bool m_encrypted = false;
    bool m_streamFinished = false;
    std::unique_ptr<CZipInflater> m_inflater;
    std::unique_ptr<CZipDeflater> m_deflater;
    CZipEntryHeader m_newHeader;
    std::uint64_t m_newHeaderOffset = 0;
    std::uint64_t m_newCompressed = 0;
    std::uint64_t m_newUncompressed = 0;
    // The block of raw copies, made at the first and kept until Close.
    std::vector<unsigned char> m_copyBuffer;
};
