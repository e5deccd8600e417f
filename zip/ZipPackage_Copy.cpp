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
    CZipEntryHeader header;
    std::uint64_t written = 0;
    if (!CopyEntryRawTo(source, index, checkData, callback, callbackData, m_dataEnd, header, written))
        return false;
    m_dataEnd += written;
    m_directory.Add(std::move(header));
    return true;
}

bool CZipPackage::CopyEntryRawTo(CZipPackage& source, int index, bool checkData, ProgressCallback callback,
                                 void* callbackData, std::uint64_t start, CZipEntryHeader& header,
                                 std::uint64_t& written)
{
    header = source.m_directory.Header(static_cast<std::size_t>(index));
    std::unique_ptr<CZipEntryCheck> check;
    if (checkData) {
        if (header.IsEncrypted() && source.m_password.empty())
            return false;
        check = std::make_unique<CZipEntryCheck>(source.m_path);
        check->Begin(header, source.m_password);
    }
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

    written = total + descriptorSize;
    if (start + written > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    header.m_localHeaderOffset = static_cast<std::uint32_t>(start);
    header.m_diskStart = 0;
    m_modified = true;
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

// Between the blocks of an entry larger than one (between entries the
// caller asks).
bool KeepGoingInside(std::uint64_t total, std::uint64_t done, void* observer)
{
    return done == total || static_cast<CZipPackage::ICopyObserver*>(observer)->KeepGoing();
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
    // Read and written; its data deciphered; handed to the checker.
    bool prepared = false;
    bool deciphered = false;
    bool submitted = false;
};

namespace {

// Deciphers the data of a batch's encrypted entries in place, four side by
// side.
template <class Batch>
void DecipherBatch(Batch& batch, const std::string& password)
{
    std::vector<CZipCipher*> ciphers;
    std::vector<unsigned char*> data;
    std::vector<std::size_t> sizes;
    for (auto& entry : batch.entries) {
        if (!entry.header.IsEncrypted())
            continue;
        entry.cipher.Init(password);
        ciphers.push_back(&entry.cipher);
        data.push_back(batch.buffer.data() + entry.slot + entry.dataStart);
        sizes.push_back(entry.total - entry.dataStart);
    }
    CZipCipher::DecipherSideBySide(ciphers.data(), data.data(), sizes.data(), ciphers.size());
}

} // namespace

// Checks the entries of one batch (deciphers them if that is still to do,
// inflates them, compares sizes and CRC-32s) on a thread of its own while
// the caller goes on; the caller, once it waits for the results, takes
// entries of the batch as well, so that both threads check until it is
// done. Without a thread, the caller does it all when it waits.
class CZipPackage::BatchChecker {
public:
    BatchChecker(std::string sourcePath, std::string password)
        : m_path(std::move(sourcePath)), m_password(std::move(password)), m_threadCheck(m_path),
          m_callerCheck(m_path)
    {
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            // no thread: Wait does it all
        }
    }

    ~BatchChecker()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    BatchChecker(const BatchChecker&) = delete;
    BatchChecker& operator=(const BatchChecker&) = delete;

    // Hands over a batch; it stays untouched by the caller until Wait.
    void Submit(Batch& batch)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_batch = &batch;
            m_failures.assign(batch.entries.size(), nullptr);
            m_finished = 0;
            m_next.store(0);
            m_decipherTaken = false;
            ++m_generation;
            batch.submitted = true;
        }
        m_changed.notify_all();
    }

    // True when the batch handed over is done (Wait would not wait).
    bool Idle()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_batch == nullptr ||
               (m_batch->deciphered && m_finished == m_batch->entries.size() && !m_working);
    }

    // Helps with the batch handed over until it is done: how many of its
    // entries passed, in order, and the failure of the one after them (null
    // when all passed). The batch is the caller's again.
    std::size_t Wait(std::exception_ptr& failure)
    {
        Batch& batch = *m_batch;
        Decipher(batch);
        Work(m_callerCheck, batch);
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::size_t count = batch.entries.size();
        // The thread is out of the batch, too, before the next may come.
        m_changed.wait(lock, [this, count] { return m_finished == count && !m_working; });
        m_batch = nullptr;
        batch.submitted = false;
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
            m_changed.wait(lock, [this, seen] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            if (m_batch == nullptr)
                continue;
            Batch& batch = *m_batch;
            m_working = true;
            lock.unlock();
            Decipher(batch);
            Work(m_threadCheck, batch);
            lock.lock();
            m_working = false;
            m_changed.notify_all();
        }
    }

    // Deciphers the batch unless it is (or the other thread is at it: then
    // waits for that).
    void Decipher(Batch& batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (batch.deciphered)
            return;
        if (m_decipherTaken) {
            m_changed.wait(lock, [this, &batch] { return batch.deciphered || m_stop; });
            return;
        }
        m_decipherTaken = true;
        lock.unlock();
        DecipherBatch(batch, m_password);
        lock.lock();
        batch.deciphered = true;
        m_changed.notify_all();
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
    std::condition_variable m_changed;
    // Under the mutex, but for the numbers taken by Work (a batch is handed
    // over only while the thread is not working on one).
    Batch* m_batch = nullptr;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::uint64_t m_generation = 0;
    std::size_t m_finished = 0;
    bool m_working = false;
    bool m_decipherTaken = false;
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


// Copies entries of a source as stored, with their check, from a given
// offset of this archive's file on: small entries in batches (read and
// written at once, deciphered four side by side, checked on the checker's
// thread and the caller's), others alone. The copied entries wait, in
// order, for the caller to add them to the directory. Two batches are in
// memory: one with the checker, the next being prepared.
class CZipPackage::CheckedCopier {
public:
    enum class Step { progressed, waiting, stopped };

    CheckedCopier(CZipPackage& out, CZipPackage& source, const std::vector<int>& indices, ICopyObserver& observer,
                  std::uint64_t cursor)
        : m_out(out), m_source(source), m_indices(indices), m_observer(observer), m_cursor(cursor)
    {
    }

    std::uint64_t Cursor() const noexcept { return m_cursor; }
    // The entries copied and checked so far, in order, each with its offset.
    std::vector<CopiedEntry>& Copied() noexcept { return m_copied; }
    bool Finished() const noexcept
    {
        return m_at == m_indices.size() && !m_batches[0].prepared && !m_batches[1].prepared;
    }

    // Does what can be done without waiting: takes the checker's results,
    // hands it the next batch, prepares a batch (deciphering it when
    // decipherHere; else the checker does). waiting: nothing could be done
    // without waiting (or nothing is left); stopped: the observer stopped,
    // or an entry alone was refused.
    Step Advance(bool decipherHere)
    {
        bool progressed = false;
        Batch* submitted = SubmittedBatch();
        if (submitted != nullptr && m_checker->Idle()) {
            Collect(*submitted);
            progressed = true;
            submitted = nullptr;
        }
        Batch* oldest = OldestPrepared();
        if (submitted == nullptr && oldest != nullptr && !oldest->submitted) {
            if (decipherHere && !oldest->deciphered) {
                DecipherBatch(*oldest, m_source.m_password);
                oldest->deciphered = true;
            }
            if (!m_checker)
                m_checker = std::make_unique<BatchChecker>(m_source.m_path, m_source.m_password);
            m_checker->Submit(*oldest);
            progressed = true;
        }
        if (m_at < m_indices.size()) {
            const Step step = Prepare(decipherHere);
            if (step == Step::stopped)
                return step;
            progressed = progressed || step == Step::progressed;
        }
        return progressed ? Step::progressed : Step::waiting;
    }

    // Does everything left, waiting where it must; false when stopped.
    bool Finish()
    {
        for (;;) {
            if (!m_observer.KeepGoing())
                return false;
            const Step step = Advance(true);
            if (step == Step::stopped)
                return false;
            if (step == Step::progressed)
                continue;
            if (Batch* submitted = SubmittedBatch()) {
                Collect(*submitted);
                continue;
            }
            if (Finished())
                return true;
        }
    }

private:
    Batch* SubmittedBatch() noexcept
    {
        for (Batch& batch : m_batches) {
            if (batch.submitted)
                return &batch;
        }
        return nullptr;
    }

    // Prepared batches go to the checker in the order they were prepared.
    Batch* OldestPrepared() noexcept
    {
        Batch* oldest = nullptr;
        for (Batch& batch : m_batches) {
            if (batch.prepared && (oldest == nullptr || batch.entries.front().offset < oldest->entries.front().offset))
                oldest = &batch;
        }
        return oldest;
    }

    // Entries a batch can take; any other goes alone (and CopyEntryRaw
    // refuses what it refuses, after the entries before it).
    bool Batchable(int index) const
    {
        if (index == m_alone || !m_source.ValidIndex(index))
            return false;
        const CZipEntryHeader& header = m_source.m_directory.Header(static_cast<std::size_t>(index));
        return ExtentGuess(header) <= kBatchEntryMax && !(header.IsEncrypted() && m_source.m_password.empty());
    }

    Step Prepare(bool decipherHere)
    {
        const int first = m_indices[m_at];
        if (!Batchable(first)) {
            // Alone, block by block, once everything before it is checked.
            if (m_batches[0].prepared || m_batches[1].prepared)
                return Step::waiting;
            m_observer.EntryStarting(first);
            CZipEntryHeader header;
            std::uint64_t written = 0;
            if (!m_source.ValidIndex(first) ||
                !m_out.CopyEntryRawTo(m_source, first, true, &KeepGoing, &m_observer, m_cursor, header, written))
                return Step::stopped;
            m_cursor += written;
            m_copied.push_back({std::move(header), m_cursor});
            m_observer.EntryCopied(first);
            ++m_at;
            return Step::progressed;
        }
        Batch* batch = nullptr;
        for (Batch& candidate : m_batches) {
            if (!candidate.prepared)
                batch = &candidate;
        }
        if (batch == nullptr)
            return Step::waiting;
        if (batch->buffer.empty())
            batch->buffer.resize(kBatchBytes);
        batch->entries.clear();
        std::size_t used = 0;
        for (std::size_t k = m_at; k < m_indices.size() && Batchable(m_indices[k]); ++k) {
            const CZipEntryHeader& header = m_source.m_directory.Header(static_cast<std::size_t>(m_indices[k]));
            const std::uint64_t guess = ExtentGuess(header);
            if (used + guess > batch->buffer.size())
                break;
            BatchEntry entry;
            entry.index = m_indices[k];
            entry.header = header;
            entry.slot = used;
            batch->entries.push_back(std::move(entry));
            used += static_cast<std::size_t>(guess);
        }
        if (m_out.ReadBatch(m_source, *batch) == 0) {
            m_alone = first;
            return Step::progressed;
        }
        // Written as read, one after the other.
        for (BatchEntry& entry : batch->entries) {
            m_observer.EntryStarting(entry.index);
            const std::size_t size = entry.total + entry.descriptor;
            if (m_cursor + size > kMax32)
                CZipException::Throw(CZipException::generic, m_out.m_path);
            entry.offset = m_cursor;
            m_out.m_store.Seek(0, m_out.PhysicalOffset(static_cast<std::uint32_t>(m_cursor)));
            m_out.m_store.Write(batch->buffer.data() + entry.slot, size);
            m_cursor += size;
        }
        m_out.m_modified = true;
        m_at += batch->entries.size();
        batch->prepared = true;
        batch->deciphered = false;
        if (decipherHere) {
            DecipherBatch(*batch, m_source.m_password);
            batch->deciphered = true;
        }
        return Step::progressed;
    }

    // Takes the checker's results for the batch it has (helping it first):
    // the entries that passed join the copied ones, in order; the failure of
    // the first that did not is raised.
    void Collect(Batch& batch)
    {
        std::exception_ptr failure;
        const std::size_t passed = m_checker->Wait(failure);
        batch.prepared = false;
        for (std::size_t j = 0; j < passed; ++j) {
            const BatchEntry& entry = batch.entries[j];
            CZipEntryHeader header = entry.header;
            header.m_localHeaderOffset = static_cast<std::uint32_t>(entry.offset);
            header.m_diskStart = 0;
            m_copied.push_back({std::move(header), entry.offset + entry.total + entry.descriptor});
            m_observer.EntryCopied(entry.index);
        }
        if (failure) {
            m_observer.EntryStarting(batch.entries[passed].index);
            std::rethrow_exception(failure);
        }
    }

    CZipPackage& m_out;
    CZipPackage& m_source;
    const std::vector<int>& m_indices;
    ICopyObserver& m_observer;
    std::uint64_t m_cursor;
    std::size_t m_at = 0;
    // An entry whose local header did not fit the batch's guess.
    int m_alone = -1;
    std::vector<CopiedEntry> m_copied;
    Batch m_batches[2];
    // Ends (waiting for its batch) before the batches go.
    std::unique_ptr<BatchChecker> m_checker;
};

bool CZipPackage::AddCopied(std::vector<CopiedEntry>& copied)
{
    for (CopiedEntry& entry : copied) {
        if (m_directory.Count() >= CZipDirectory::kMaxEntries)
            return false;
        m_dataEnd = entry.end;
        m_modified = true;
        m_directory.Add(std::move(entry.header));
    }
    copied.clear();
    return true;
}

bool CZipPackage::CopyEntriesChecked(CZipPackage& source, const std::vector<int>& indices, ICopyObserver& observer)
{
    if (!CanAddEntry() || &source == this || source.IsClosed() || source.m_state != stateNone)
        return false;
    CheckedCopier copier(*this, source, indices, observer, m_dataEnd);
    const bool done = copier.Finish();
    return AddCopied(copier.Copied()) && done;
}

bool CZipPackage::CopyEntriesMerged(CZipPackage& base, const std::vector<int>& kept, CZipPackage& source,
                                    const std::vector<int>& changed, ICopyObserver& observer)
{
    if (!CanAddEntry() || &source == this || &base == this || source.IsClosed() || base.IsClosed() ||
        source.m_state != stateNone || base.m_state != stateNone)
        return false;
    for (int index : kept) {
        if (!base.ValidIndex(index))
            return false;
    }
    const std::uint64_t start = m_dataEnd;
    const std::size_t firstEntry = m_directory.Count();
    // Where each kept entry ends if its local header and data descriptor
    // take what the directory tells.
    std::vector<std::uint64_t> ends;
    std::uint64_t predicted = start;
    for (int index : kept) {
        predicted += ExtentGuess(base.m_directory.Header(static_cast<std::size_t>(index)));
        ends.push_back(predicted);
    }
    bool sideBySide = !changed.empty() && predicted <= kMax32;
    if (sideBySide) {
        CheckedCopier copier(*this, source, changed, observer, predicted);
        std::size_t k = 0;
        for (; k < kept.size(); ++k) {
            if (!observer.KeepGoing())
                return false;
            // A changed batch between kept entries whenever the checker
            // wants one: it checks while the kept entries are copied.
            if (k > 0 && copier.Advance(false) == CheckedCopier::Step::stopped)
                return false;
            observer.KeptStarting(kept[k]);
            if (!CopyEntryRaw(base, kept[k], false, &KeepGoingInside, &observer))
                return false;
            observer.KeptCopied(kept[k]);
            if (m_dataEnd != ends[k])
                break; // not where the directory told: done again below
        }
        if (k == kept.size() && m_dataEnd == predicted) {
            const bool done = copier.Finish();
            return AddCopied(copier.Copied()) && done;
        }
        // The copier's thread ends here; what it found no longer counts.
    }
    // One after the other: the kept entries again from the start, then the
    // changed ones.
    while (m_directory.Count() > firstEntry)
        m_directory.Remove(m_directory.Count() - 1);
    m_dataEnd = start;
    for (int index : kept) {
        if (!observer.KeepGoing())
            return false;
        observer.KeptStarting(index);
        if (!CopyEntryRaw(base, index, false, &KeepGoingInside, &observer))
            return false;
        observer.KeptCopied(index);
    }
    return CopyEntriesChecked(source, changed, observer);
}
