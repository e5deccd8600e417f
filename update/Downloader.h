// CDownloader copies one HTTP answer into one local file, continuing a
// partial file with a Range request.
//
// Open either opens the request and the local file, fails, or meets a
// time-out (retry later). ReadChunk copies one buffer: finished, more to
// come, failed, or a time-out or a body that ended before the promised size
// (retry later: the next Open resumes from what is on disk). The results
// keep the numbers the log and the update run have always used.
//
// Whatever the server answers, the local file is the named file only and
// never grows past the smallest total the answer announced (local size +
// Content-Length, a Content-Range total); an answer that announces more
// than the limit (a zip volume's 4 GiB - 1 unless SetLimit says less) is
// refused before the local file is touched. An answer that does not
// continue the local file where it ends (200 to a Range request, a 206 from
// another offset, a 416 that does not name the local size) makes the file
// start over. Failures other than time-outs show the platform's box for the
// error. A redirect to another server is written to the log.
//
// A volume download (SetValidatorName) sends If-Range with the validator the
// server gave for the file before, so that a file changed on the server
// since then comes back whole instead of being joined to the old part. With
// a hasher (SetHasher), every byte of the local file goes through it: the
// part kept from before when the file is opened, then each write.
//
// Used by one thread (the update worker). Owns its request, file and buffer;
// Close (also the destructor) releases all three.
#pragma once

#include "platform/BigFile.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class CStreamHasher;

namespace platform {
class CHttpConnection;
class CHttpFile;
} // namespace platform

class CDownloader {
public:
    CDownloader();
    ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // No zip volume can be larger: sizes and offsets in it are 32-bit.
    static constexpr std::uint64_t kMaxVolumeBytes = 0xFFFFFFFFu;

    enum class OpenResult { Failed = 0, Opened = 1, TimedOut = 3 };
    enum class ReadResult { Failed = 0, Finished = 1, More = 2, TimedOut = 3 };

    // The largest file the next Opens accept (kMaxVolumeBytes until set).
    void SetLimit(std::uint64_t bytes) { m_limit = bytes; }
    // The name under which the server's validators of this file are
    // recorded (updater.download.txt); none until set.
    void SetValidatorName(const std::string& name) { m_validatorName = name; }
    // The hasher of the local file's bytes; it must outlive the downloader's
    // Close. None until set.
    void SetHasher(CStreamHasher* hasher) { m_hasher = hasher; }

    OpenResult Open(platform::CHttpConnection& connection, const std::string& remotePath,
                    const std::string& localPath, bool resume, std::uint32_t bufferSize);
    ReadResult ReadChunk();
    // The size of the local file so far; 0 after a file error.
    std::uint64_t GetPosition() const;
    std::uint64_t GetTotal() const { return m_total; }
    void Close();

private:
    bool OpenLocalFile(bool keep);
    void HashKeptPart();
    void RecordAnswerValidator(const std::string& sent);
    void LogRedirects(const platform::CHttpConnection& connection) const;
    void LogTooLong(const std::string& remotePath, std::uint64_t length, const std::string& contentRange,
                    std::uint64_t localSize) const;

    std::unique_ptr<platform::CHttpFile> m_request;
    platform::CZipBigFile m_file;
    std::uint32_t m_bufferSize = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_limit = kMaxVolumeBytes;
    std::string m_localPath;
    std::string m_validatorName;
    CStreamHasher* m_hasher = nullptr;
    bool m_fileError = false;

    // The transfer buffer: one block per download, used over and over. The
    // request fills it as far as it has room, ReadChunk takes it chunk by
    // chunk, and the chunks taken go to the file in large writes:
    //   [m_start, m_used)   taken by ReadChunk, not yet written;
    //   [m_used, m_filled)  come from the request, not yet taken.
    // Everything taken is on disk before any result other than "more to
    // come"; a slow download still reaches the disk every quarter second, so
    // that a kill loses little of what a resume would fetch again.
    static constexpr std::size_t kBlockSize = 1024 * 1024;
    static constexpr std::chrono::milliseconds kWriteBehindAge{250};
    std::unique_ptr<char[]> m_block;
    std::size_t m_blockSize = 0;
    std::size_t m_start = 0;
    std::size_t m_used = 0;
    std::size_t m_filled = 0;
    std::chrono::steady_clock::time_point m_lastFlush{};
    bool FlushPending();
};
