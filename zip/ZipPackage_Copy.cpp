// Copying entries from one archive into another as they are stored.
#include "zip/ZipPackage.h"

#include "zip/ZipEntryCheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

using namespace zipfmt;

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Block size of a raw copy.
constexpr std::size_t kCopyBlock = 1 << 20;

// What a checked copy asks of the local header beyond what reading asks:
// it must describe the entry as the directory does (method, encryption,
// stored name; CRC-32 and sizes as well, or zeros when a data descriptor
// carries them), for the copy serves readers that go by either.
bool LocalHeaderAgrees(const CZipEntryHeader& header, const unsigned char* local, std::size_t length)
{
    const std::uint16_t flags = Get16(local + 6);
    if ((flags & CZipEntryHeader::kFlagEncrypted) != (header.m_flags & CZipEntryHeader::kFlagEncrypted) ||
        Get16(local + 8) != header.m_method)
        return false;
    const std::size_t nameLength = Get16(local + 26);
    if (nameLength != header.m_storedName.size() || length < CZipEntryHeader::kLocalFixedSize + nameLength ||
        std::memcmp(local + CZipEntryHeader::kLocalFixedSize, header.m_storedName.data(), nameLength) != 0)
        return false;
    const std::uint32_t crc = Get32(local + 14);
    const std::uint32_t compressed = Get32(local + 18);
    const std::uint32_t uncompressed = Get32(local + 22);
    if (crc == header.m_crc32 && compressed == header.m_compressedSize && uncompressed == header.m_uncompressedSize)
        return true;
    return (flags & CZipEntryHeader::kFlagDescriptor) != 0 && crc == 0 && compressed == 0 && uncompressed == 0;
}

// The data descriptor's CRC-32 and sizes (after its signature, if any).
bool DescriptorAgrees(const CZipEntryHeader& header, const unsigned char* fields)
{
    return Get32(fields) == header.m_crc32 && Get32(fields + 4) == header.m_compressedSize &&
           Get32(fields + 8) == header.m_uncompressedSize;
}

} // namespace

bool CZipPackage::CopyEntryRaw(CZipPackage& source, int index, bool checkData, ProgressCallback callback,
                               void* callbackData)
{
    if (!CanAddEntry() || &source == this || !source.ValidIndex(index) || source.m_state != stateNone)
        return false;
    CZipEntryHeader header = source.m_directory.Header(static_cast<std::size_t>(index));
    std::unique_ptr<CZipEntryCheck> check;
    if (checkData) {
        if (header.IsEncrypted() && source.m_password.empty())
            return false;
        check = std::make_unique<CZipEntryCheck>(source.m_path);
        check->Begin(header, source.m_password);
    }
    const std::uint64_t start = m_dataEnd;
    if (start > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    if (m_copyBuffer.empty())
        m_copyBuffer.resize(kCopyBlock);
    unsigned char* const buffer = m_copyBuffer.data();
    const std::size_t descriptorMax = header.HasDescriptor() ? 16 : 0;

    // The entry is read front to back in blocks of the buffer's size. The
    // first read is sized for the whole entry (local header with the
    // directory's name and extra field, data, data descriptor), so that a
    // small entry takes one read and one write; where the local header says
    // otherwise, the blocks follow what it says.
    CZipVolumeStore& in = source.m_store;
    in.Seek(header.m_diskStart, source.PhysicalOffset(header.m_localHeaderOffset));
    const std::uint64_t guess = CZipEntryHeader::kLocalFixedSize + header.m_storedName.size() +
                                header.m_extraField.size() + header.m_compressedSize + descriptorMax;
    std::size_t length = in.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(guess, kCopyBlock)));
    if (length < CZipEntryHeader::kLocalFixedSize || Get32(buffer) != CZipEntryHeader::kLocalSignature)
        source.Damaged();
    const std::uint64_t dataStart =
        CZipEntryHeader::kLocalFixedSize + static_cast<std::uint64_t>(Get16(buffer + 26)) + Get16(buffer + 28);
    source.CheckLocalExtent(index, dataStart - CZipEntryHeader::kLocalFixedSize);
    // Raised only after the data were checked: damaged data raise what
    // reading them would.
    const bool localAgrees = !checkData || LocalHeaderAgrees(header, buffer, length);
    const std::uint64_t total = dataStart + header.m_compressedSize;

    // [done, done + length) of the entry is in the buffer: written as read,
    // then its data go through the check (which deciphers them in place).
    unsigned char descriptor[16];
    std::size_t descriptorSize = 0;
    for (std::uint64_t done = 0;;) {
        const std::size_t entryBytes = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - done));
        const bool last = done + entryBytes == total;
        std::size_t writeBytes = entryBytes;
        bool descriptorApart = false;
        if (last && descriptorMax > 0) {
            // 16 bytes with its signature, else 12; what the last read
            // brought beyond the data is its start.
            std::size_t have = std::min(length - entryBytes, descriptorMax);
            std::memcpy(descriptor, buffer + entryBytes, have);
            if (have < descriptorMax)
                have += in.Read(descriptor + have, descriptorMax - have);
            descriptorSize = (have >= 4 && Get32(descriptor) == CZipEntryHeader::kDescriptorSignature) ? 16 : 12;
            if (have < descriptorSize)
                source.Damaged();
            if (entryBytes + descriptorSize <= m_copyBuffer.size()) {
                std::memcpy(buffer + entryBytes, descriptor, descriptorSize);
                writeBytes += descriptorSize;
            } else {
                descriptorApart = true;
            }
        }
        m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(start + done)));
        m_store.Write(buffer, writeBytes);
        if (descriptorApart)
            m_store.Write(descriptor, descriptorSize);
        if (check) {
            const std::uint64_t from = std::max(done, dataStart);
            const std::uint64_t to = done + entryBytes;
            if (to > from)
                check->Feed(buffer + (from - done), static_cast<std::size_t>(to - from));
        }
        done += entryBytes;
        if (callback != nullptr && !callback(total, done, callbackData))
            return false;
        if (last)
            break;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(total - done + descriptorMax, kCopyBlock));
        length = in.Read(buffer, want);
        if (length < std::min<std::uint64_t>(want, total - done))
            source.Damaged();
    }
    if (check) {
        check->End();
        if (!localAgrees || (descriptorSize > 0 && !DescriptorAgrees(header, descriptor + (descriptorSize - 12))))
            source.Damaged();
    }

    const std::uint64_t written = total + descriptorSize;
    if (start + written > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    header.m_localHeaderOffset = static_cast<std::uint32_t>(start);
    header.m_diskStart = 0;
    m_dataEnd = start + written;
    m_modified = true;
    m_directory.Add(std::move(header));
    return true;
}

namespace {

// Entries whose local header, data and data descriptor take up to this many
// bytes are copied in batches; larger ones alone, block by block.
constexpr std::uint64_t kBatchEntryMax = 1 << 20;
// The bytes of one batch: several entries, so that four of them are
// deciphered side by side most of the time. Two batches are in memory: one
// being checked while the next is read.
constexpr std::size_t kBatchBytes = 2 << 20;

// What an entry takes from its local header to its data descriptor, going
// by the directory (the local header's name and extra field are nearly
// always the directory's).
std::uint64_t ExtentGuess(const CZipEntryHeader& header)
{
    return CZipEntryHeader::kLocalFixedSize + header.m_storedName.size() + header.m_extraField.size() +
           header.m_compressedSize + (header.HasDescriptor() ? 16 : 0);
}

bool KeepGoing(std::uint64_t, std::uint64_t, void* observer)
{
    return static_cast<CZipPackage::ICopyObserver*>(observer)->KeepGoing();
}

} // namespace

struct CZipPackage::BatchEntry {
    int index = 0;
    CZipEntryHeader header;
    // Where its bytes were read into the batch buffer, and how many.
    std::size_t slot = 0;
    std::size_t length = 0;
    // The local header's length, and with the data.
    std::size_t dataStart = 0;
    std::size_t total = 0;
    // 0, 12 or 16.
    std::size_t descriptor = 0;
    // Where it was written in this archive.
    std::uint64_t offset = 0;
    CZipCipher cipher;
};

struct CZipPackage::Batch {
    std::vector<unsigned char> buffer;
    std::vector<BatchEntry> entries;
};

// Checks the entries of one batch (inflates them and compares sizes and
// CRC-32s) on a thread of its own while the caller reads, writes and
// deciphers the next batch; then the caller, waiting for the results, takes
// entries of the batch as well, so that both threads check until it is
// done. Without a thread, the caller checks the whole batch.
class CZipPackage::BatchChecker {
public:
    BatchChecker(std::string sourcePath, std::string password)
        : m_path(std::move(sourcePath)), m_password(std::move(password)), m_threadCheck(m_path),
          m_callerCheck(m_path)
    {
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            // no thread: Wait checks each batch
        }
    }

    ~BatchChecker()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    BatchChecker(const BatchChecker&) = delete;
    BatchChecker& operator=(const BatchChecker&) = delete;

    // Hands over a batch, deciphered; it stays untouched until Wait.
    void Submit(const Batch& batch)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_batch = &batch;
            m_failures.assign(batch.entries.size(), nullptr);
            m_finished = 0;
            m_next.store(0);
            ++m_generation;
        }
        m_wake.notify_all();
    }

    // Checks entries of the batch handed over until none is left, waits for
    // those the thread took: how many entries passed, in order, and the
    // failure of the one after them (null when all passed).
    std::size_t Wait(std::exception_ptr& failure)
    {
        Work(m_callerCheck, *m_batch);
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::size_t count = m_batch->entries.size();
        // The thread is out of the batch, too, before the next may come.
        m_done.wait(lock, [this, count] { return m_finished == count && !m_working; });
        for (std::size_t i = 0; i < count; ++i) {
            if (m_failures[i]) {
                failure = m_failures[i];
                return i;
            }
        }
        failure = nullptr;
        return count;
    }

private:
    void Loop()
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this, seen] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            const Batch& batch = *m_batch;
            m_working = true;
            lock.unlock();
            Work(m_threadCheck, batch);
            lock.lock();
            m_working = false;
            m_done.notify_all();
        }
    }

    // Takes the batch's entries one at a time (the other thread takes
    // others) and notes each result.
    void Work(CZipEntryCheck& check, const Batch& batch)
    {
        for (;;) {
            const std::size_t i = m_next.fetch_add(1);
            if (i >= batch.entries.size() || m_stop)
                return;
            std::exception_ptr failure = Check(check, batch, batch.entries[i]);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_failures[i] = failure;
            ++m_finished;
        }
    }

    std::exception_ptr Check(CZipEntryCheck& check, const Batch& batch, const BatchEntry& entry) const noexcept
    {
        try {
            const unsigned char* bytes = batch.buffer.data() + entry.slot;
            check.Begin(entry.header, m_password);
            check.FeedDeciphered(bytes + entry.dataStart, entry.total - entry.dataStart);
            check.End();
            if (entry.descriptor > 0 && !DescriptorAgrees(entry.header, bytes + entry.total + (entry.descriptor - 12)))
                CZipException::Throw(CZipException::badZipFile, m_path);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    std::string m_path;
    std::string m_password;
    CZipEntryCheck m_threadCheck;
    CZipEntryCheck m_callerCheck;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Under the mutex, but for the numbers taken by Work (a batch is handed
    // over only while the thread is not working on one).
    const Batch* m_batch = nullptr;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::uint64_t m_generation = 0;
    std::size_t m_finished = 0;
    bool m_working = false;
    std::vector<std::exception_ptr> m_failures;
};

std::size_t CZipPackage::ReadBatch(CZipPackage& source, Batch& batch)
{
    for (std::size_t j = 0; j < batch.entries.size(); ++j) {
        BatchEntry& entry = batch.entries[j];
        const CZipEntryHeader& header = entry.header;
        const std::size_t guess = static_cast<std::size_t>(ExtentGuess(header));
        unsigned char* const bytes = batch.buffer.data() + entry.slot;
        source.m_store.Seek(header.m_diskStart, source.PhysicalOffset(header.m_localHeaderOffset));
        entry.length = source.m_store.Read(bytes, guess);
        bool fits = entry.length >= CZipEntryHeader::kLocalFixedSize && Get32(bytes) == CZipEntryHeader::kLocalSignature;
        if (fits) {
            entry.dataStart =
                CZipEntryHeader::kLocalFixedSize + static_cast<std::size_t>(Get16(bytes + 26)) + Get16(bytes + 28);
            entry.total = entry.dataStart + header.m_compressedSize;
            const std::size_t descriptorMax = header.HasDescriptor() ? 16 : 0;
            fits = entry.total <= source.m_directory.Room(static_cast<std::size_t>(entry.index)) &&
                   entry.total + descriptorMax <= guess && entry.length >= entry.total &&
                   LocalHeaderAgrees(header, bytes, entry.length);
            entry.descriptor = 0;
            if (fits && descriptorMax > 0) {
                const std::size_t have = std::min(entry.length - entry.total, descriptorMax);
                const unsigned char* found = bytes + entry.total;
                entry.descriptor = (have >= 4 && Get32(found) == CZipEntryHeader::kDescriptorSignature) ? 16 : 12;
                fits = have >= entry.descriptor;
            }
        }
        // A local header longer than the directory's record, or anything
        // amiss: the batch ends before this entry, which then goes alone
        // (and raises there, after the entries before it were checked).
        if (!fits) {
            batch.entries.resize(j);
            return j;
        }
    }
    return batch.entries.size();
}

bool CZipPackage::CopyEntriesChecked(CZipPackage& source, const std::vector<int>& indices, ICopyObserver& observer)
{
    if (!CanAddEntry() || &source == this || source.IsClosed() || source.m_state != stateNone)
        return false;
    // Entries a batch can take; any other goes alone (and CopyEntryRaw
    // refuses what it refuses, after the entries before it).
    auto batchable = [&source](int index) {
        if (!source.ValidIndex(index))
            return false;
        const CZipEntryHeader& header = source.m_directory.Header(static_cast<std::size_t>(index));
        return ExtentGuess(header) <= kBatchEntryMax && !(header.IsEncrypted() && source.m_password.empty());
    };
    // Two batches: one with the checker, the next being read. The checker
    // ends (waiting for its batch) before the batches go.
    Batch batches[2];
    std::unique_ptr<BatchChecker> checker;
    int next = 0;
    bool pending = false;
    std::uint64_t writeEnd = m_dataEnd;
    std::vector<CZipCipher*> ciphers;
    std::vector<unsigned char*> data;
    std::vector<std::size_t> sizes;

    // Adds the entries of the batch with the checker that passed, in order;
    // raises the failure of the first that did not.
    auto collect = [&]() -> bool {
        if (!pending)
            return true;
        pending = false;
        std::exception_ptr failure;
        const Batch& done = batches[next ^ 1];
        const std::size_t passed = checker->Wait(failure);
        for (std::size_t j = 0; j < passed; ++j) {
            const BatchEntry& entry = done.entries[j];
            if (m_directory.Count() >= CZipDirectory::kMaxEntries)
                return false;
            CZipEntryHeader header = entry.header;
            header.m_localHeaderOffset = static_cast<std::uint32_t>(entry.offset);
            header.m_diskStart = 0;
            m_dataEnd = entry.offset + entry.total + entry.descriptor;
            m_directory.Add(std::move(header));
            observer.EntryCopied(entry.index);
        }
        if (failure) {
            observer.EntryStarting(done.entries[passed].index);
            std::rethrow_exception(failure);
        }
        return true;
    };

    // An entry whose local header did not fit the batch's guess.
    int alone = -1;
    for (std::size_t at = 0; at < indices.size();) {
        if (!observer.KeepGoing())
            return false;
        const int first = indices[at];
        if (first == alone || !batchable(first)) {
            // Alone, block by block, after everything before it.
            if (!collect())
                return false;
            observer.EntryStarting(first);
            if (!CopyEntryRaw(source, first, true, &KeepGoing, &observer))
                return false;
            writeEnd = m_dataEnd;
            observer.EntryCopied(first);
            ++at;
            continue;
        }

        // The entries that fit one batch, read one after the other.
        Batch& batch = batches[next];
        if (batch.buffer.empty())
            batch.buffer.resize(kBatchBytes);
        batch.entries.clear();
        std::size_t used = 0;
        for (std::size_t k = at; k < indices.size(); ++k) {
            if (!batchable(indices[k]))
                break;
            const CZipEntryHeader& header = source.m_directory.Header(static_cast<std::size_t>(indices[k]));
            const std::uint64_t guess = ExtentGuess(header);
            if (used + guess > batch.buffer.size())
                break;
            BatchEntry entry;
            entry.index = indices[k];
            entry.header = header;
            entry.slot = used;
            batch.entries.push_back(std::move(entry));
            used += static_cast<std::size_t>(guess);
        }
        if (ReadBatch(source, batch) == 0) {
            alone = first;
            continue;
        }

        // Written as read, at the end of this archive, one after the other.
        for (BatchEntry& entry : batch.entries) {
            observer.EntryStarting(entry.index);
            const std::size_t size = entry.total + entry.descriptor;
            if (writeEnd + size > kMax32)
                CZipException::Throw(CZipException::generic, m_path);
            entry.offset = writeEnd;
            m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(writeEnd)));
            m_store.Write(batch.buffer.data() + entry.slot, size);
            writeEnd += size;
        }
        m_modified = true;
        if (!observer.KeepGoing())
            return false;

        // Their data deciphered side by side, in place.
        ciphers.clear();
        data.clear();
        sizes.clear();
        for (BatchEntry& entry : batch.entries) {
            if (!entry.header.IsEncrypted())
                continue;
            entry.cipher.Init(source.m_password);
            ciphers.push_back(&entry.cipher);
            data.push_back(batch.buffer.data() + entry.slot + entry.dataStart);
            sizes.push_back(entry.total - entry.dataStart);
        }
        CZipCipher::DecipherSideBySide(ciphers.data(), data.data(), sizes.data(), ciphers.size());

        // The batch before is checked by now, most of the time; this one
        // goes to the checker.
        if (!collect())
            return false;
        if (!checker)
            checker = std::make_unique<BatchChecker>(source.m_path, source.m_password);
        checker->Submit(batch);
        pending = true;
        next ^= 1;
        at += batch.entries.size();
    }
    return collect();
}
