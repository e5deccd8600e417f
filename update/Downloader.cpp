#include "update/Downloader.h"

#include "core/Log.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/LastError.h"
#include "platform/TextFile.h"
#include "update/DownloadValidators.h"
#include "update/StreamHasher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

void ReportFileFailure(const platform::CBigFileException& e)
{
    LogPrintf("file error: %s: %s", e.FileName().c_str(), e.ErrorText().c_str());
    const auto code = static_cast<std::uint32_t>(e.ErrorCode());
    platform::ReportFileError(platform::CFileException(platform::CFileException::CauseFromError(code), code, e.FileName()));
}

void ReportInternetFailure(const platform::CInternetException& e)
{
    LogPrintf("internet error %u: %s", e.m_error, e.m_text.c_str());
    e.ReportError();
}

// "bytes START-END/SIZE" of a Content-Range header; false when unreadable.
// size is set when the header names one ("/*" names none).
bool RangeStart(const std::string& header, std::uint64_t& start, std::optional<std::uint64_t>& size)
{
    if (header.rfind("bytes ", 0) != 0)
        return false;
    const char* p = header.c_str() + 6;
    char* end = nullptr;
    if (*p < '0' || *p > '9')
        return false;
    start = std::strtoull(p, &end, 10);
    if (!end || *end != '-')
        return false;
    const char* slash = std::strchr(end, '/');
    if (slash && slash[1] >= '0' && slash[1] <= '9') {
        errno = 0;
        const std::uint64_t value = std::strtoull(slash + 1, &end, 10);
        size = errno == ERANGE ? UINT64_MAX : value;
    }
    return true;
}

// An address from the outside as one line of the log.
std::string Printable(const std::string& text)
{
    std::string out = text.substr(0, 300);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text.size() > out.size() ? out + "..." : out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "bytes */SIZE" of a 416 answer; false when it names no size.
bool UnsatisfiedSize(const std::string& header, std::uint64_t& size)
{
    if (header.rfind("bytes */", 0) != 0)
        return false;
    const char* p = header.c_str() + 8;
    char* end = nullptr;
    if (*p < '0' || *p > '9')
        return false;
    size = std::strtoull(p, &end, 10);
    return end && *end == '\0';
}

} // namespace

CDownloader::CDownloader() = default;

CDownloader::~CDownloader()
{
    Close();
}

std::uint64_t CDownloader::GetPosition() const
{
    return m_fileError || !m_file.IsOpen() ? 0 : m_file.Position() + (m_used - m_start);
}

bool CDownloader::FlushPending()
{
    if (m_used == m_start)
        return true;
    try {
        m_file.Write(m_block.get() + m_start, m_used - m_start);
        if (m_hasher)
            m_hasher->Add(m_block.get() + m_start, m_used - m_start);
        m_start = m_used;
        m_lastFlush = std::chrono::steady_clock::now();
        return true;
    } catch (const platform::CBigFileException& e) {
        m_start = m_used;
        m_fileError = true;
        ReportFileFailure(e);
        return false;
    }
}

void CDownloader::Close()
{
    if (m_request) {
        try {
            m_request->Close();
        } catch (...) {
        }
        m_request.reset();
    }
    if (m_file.IsOpen()) {
        if (!m_fileError)
            FlushPending();
        try {
            m_file.Close();
        } catch (const platform::CBigFileException& e) {
            LogPrintf("file error on close: %s: %s", e.FileName().c_str(), e.ErrorText().c_str());
        }
    }
    // The hasher may still be reading the block.
    if (m_hasher)
        m_hasher->Drain();
    m_block.reset();
    m_blockSize = 0;
    m_start = m_used = m_filled = 0;
    m_total = 0;
}

void CDownloader::LogTooLong(const std::string& remotePath, std::uint64_t length, const std::string& contentRange,
                             std::uint64_t localSize) const
{
    LogPrintf("%s: Content-Length %" PRIu64 " (Content-Range \"%s\") after %" PRIu64
              " bytes on disk: more than the %" PRIu64 " a file of this kind may hold",
              remotePath.c_str(), length, Printable(contentRange).c_str(), localSize, m_limit);
}

void CDownloader::LogRedirects(const platform::CHttpConnection& connection) const
{
    for (const std::string& address : m_request->Redirects()) {
        platform::UrlParts url;
        if (platform::ParseUrl(address, url) && Lower(url.server) == Lower(connection.Server()) && url.port == connection.Port())
            LogPrintf("redirected to %s", Printable(address).c_str());
        else
            LogPrintf("redirected to another server: %s", Printable(address).c_str());
    }
}

void CDownloader::HashKeptPart()
{
    // Only a resumed download reads what it wrote before: the part on disk
    // is hashed once, as it is opened.
    std::vector<char> buffer(std::size_t{1} << 20);
    m_file.Seek(0);
    for (;;) {
        const std::size_t got = m_file.Read(buffer.data(), buffer.size());
        if (got == 0)
            return;
        m_hasher->Add(buffer.data(), got);
        m_hasher->Drain();
    }
}

bool CDownloader::OpenLocalFile(bool keep)
{
    if (m_hasher)
        m_hasher->Restart();
    try {
        if (keep && platform::GetFileSize(m_localPath)) {
            m_file.Open(m_localPath, platform::CZipBigFile::modeReadWrite);
            if (m_hasher)
                HashKeptPart();
            m_file.Seek(m_file.Size());
        } else
            m_file.Open(m_localPath, platform::CZipBigFile::modeCreate);
        return true;
    } catch (const platform::CBigFileException& e) {
        m_fileError = true;
        ReportFileFailure(e);
        return false;
    }
}

void CDownloader::RecordAnswerValidator(const std::string& sent)
{
    std::string etag;
    std::string lastModified;
    m_request->QueryHeader("ETag", etag);
    m_request->QueryHeader("Last-Modified", lastModified);
    const std::string answered = ValidatorOf(etag, lastModified);
    if (!sent.empty() && answered != sent)
        LogPrintf("the file changed on the server since the part on disk came (%s, before %s)",
                  Printable(answered).c_str(), Printable(sent).c_str());
    // Recorded before the first byte of this answer reaches the file.
    RecordValidator(m_validatorName, answered);
}

CDownloader::OpenResult CDownloader::Open(platform::CHttpConnection& connection, const std::string& remotePath,
                      const std::string& localPath, bool resume, std::uint32_t bufferSize)
{
    Close();
    m_localPath = localPath;
    m_fileError = false;
    std::uint64_t localSize = 0;
    if (resume) {
        if (const auto size = platform::GetFileSize(localPath))
            localSize = *size;
    }

    bool keep = resume;
    try {
        m_request = connection.OpenRequest("GET", remotePath);
        std::string headers;
        if (resume)
            headers = "Range: bytes=" + std::to_string(localSize) + "-\r\n";
        const std::string validator =
            resume && localSize > 0 && !m_validatorName.empty() ? RecordedValidator(m_validatorName) : std::string();
        if (!validator.empty())
            headers += "If-Range: " + validator + "\r\n";
        LogPrintf("request GET %s%s%s%s%s", remotePath.c_str(), resume ? " Range: bytes=" : "",
                  resume ? (std::to_string(localSize) + "-").c_str() : "", validator.empty() ? "" : " If-Range: ",
                  Printable(validator).c_str());
        if (!m_request->SendRequest(headers)) {
            LogLine("request not sent");
            return OpenResult::Failed;
        }
        LogRedirects(connection);
        std::uint32_t status = 0;
        if (!m_request->QueryStatusCode(status))
            return OpenResult::Failed;
        std::uint64_t length = 0;
        const bool hasLength = m_request->QueryContentLength(length);
        if (hasLength)
            LogPrintf("answer %u, Content-Length %" PRIu64, status, length);
        else
            LogPrintf("answer %u, no Content-Length", status);

        if (status >= 301 && status <= 599) {
            if (status != 416 || !resume)
                return OpenResult::Failed;
            // Only an answer that names the local size says that the file is
            // complete; any other 416 leaves the local file unexplained.
            std::string contentRange;
            std::uint64_t remoteSize = 0;
            if (!m_request->QueryHeader("Content-Range", contentRange) || !UnsatisfiedSize(contentRange, remoteSize)
                || remoteSize != localSize) {
                LogPrintf("416 (Content-Range \"%s\") while %" PRIu64 " bytes are on disk: starting over",
                          Printable(contentRange).c_str(), localSize);
                if (!OpenLocalFile(false))
                    return OpenResult::Failed;
                m_file.Close();
                return OpenResult::TimedOut;
            }
            if (localSize > m_limit) {
                LogTooLong(remotePath, 0, contentRange, localSize);
                return OpenResult::Failed;
            }
            m_total = localSize;
        } else {
            if (!hasLength)
                return OpenResult::Failed;
            std::uint64_t start = 0;
            std::optional<std::uint64_t> rangeTotal;
            std::string contentRange;
            const bool ranged = status == 206 && m_request->QueryHeader("Content-Range", contentRange)
                                && RangeStart(contentRange, start, rangeTotal);
            // Refused before anything is written: a volume can never be
            // this large, so none of it is worth fetching.
            if (length > m_limit || (rangeTotal && *rangeTotal > m_limit)) {
                LogTooLong(remotePath, length, contentRange, localSize);
                return OpenResult::Failed;
            }
            if (resume && status == 206) {
                if (!ranged || start != localSize) {
                    LogPrintf("206 from another offset (%s) while %" PRIu64 " bytes are on disk: starting over",
                              Printable(contentRange).c_str(), localSize);
                    if (start == 0 && !contentRange.empty()) {
                        keep = false;
                        localSize = 0;
                    } else {
                        if (!OpenLocalFile(false))
                            return OpenResult::Failed;
                        m_file.Close();
                        return OpenResult::TimedOut;
                    }
                }
            } else if (resume && localSize > 0) {
                // The whole file instead of the rest: appending it would
                // corrupt the volume.
                LogPrintf("answer %u to a Range request: starting the file over", status);
                keep = false;
                localSize = 0;
            }
            if (localSize > m_limit - length) {
                LogTooLong(remotePath, length, contentRange, localSize);
                return OpenResult::Failed;
            }
            m_total = localSize + length;
            // The file never grows past the smallest size announced.
            if (rangeTotal && *rangeTotal < m_total)
                m_total = *rangeTotal;
            if (!m_validatorName.empty())
                RecordAnswerValidator(validator);
        }
    } catch (const platform::CInternetException& e) {
        if (e.IsTimeout()) {
            LogPrintf("time-out: %s", remotePath.c_str());
            return OpenResult::TimedOut;
        }
        ReportInternetFailure(e);
        return OpenResult::Failed;
    }

    if (!OpenLocalFile(keep))
        return OpenResult::Failed;
    // Room for at least four chunks, so that a chunk always fits once the
    // block's front has been written.
    m_blockSize = std::max<std::size_t>(kBlockSize, std::size_t{4} * bufferSize);
    m_block = std::make_unique<char[]>(m_blockSize);
    m_start = m_used = m_filled = 0;
    m_bufferSize = bufferSize;
    m_lastFlush = std::chrono::steady_clock::now();
    return OpenResult::Opened;
}

CDownloader::ReadResult CDownloader::ReadChunk()
{
    if (!m_file.IsOpen() || !m_request || !m_block)
        return ReadResult::Failed;
    const std::uint64_t position = m_file.Position() + (m_used - m_start);
    if (position == m_total)
        return FlushPending() ? ReadResult::Finished : ReadResult::Failed;
    if (position > m_total)
        return ReadResult::Failed;
    const std::uint64_t left = m_total - position;
    const auto want = static_cast<std::size_t>(left < m_bufferSize ? left : m_bufferSize);
    std::size_t ahead = m_filled - m_used;
    if (ahead < want) {
        if (m_blockSize - m_filled < m_blockSize / 4) {
            // The block's end is near: its front goes to disk and the bytes
            // not yet taken move there, once the hasher is done with it.
            if (!FlushPending())
                return ReadResult::Failed;
            if (m_hasher)
                m_hasher->Drain();
            std::memmove(m_block.get(), m_block.get() + m_start, m_filled - m_start);
            m_used -= m_start;
            m_filled -= m_start;
            m_start = 0;
        }
        // Whatever else has come may fill the block, but nothing past the
        // total.
        const std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_blockSize - m_filled, left - ahead));
        try {
            m_filled += m_request->Read(m_block.get() + m_filled, want - ahead, room);
        } catch (const platform::CInternetException& e) {
            if (ahead == 0) {
                // What arrived so far is on disk before the caller resumes
                // from it.
                if (!FlushPending())
                    return ReadResult::Failed;
                if (e.IsTimeout()) {
                    LogPrintf("time-out while reading at %" PRIu64 " of %" PRIu64, position, m_total);
                    return ReadResult::TimedOut;
                }
                ReportInternetFailure(e);
                return ReadResult::Failed;
            }
            // The bytes that came before the failure end the transfer short.
        }
        ahead = m_filled - m_used;
    }
    const std::size_t got = std::min(ahead, want);
    m_used += got;
    if (got == m_bufferSize && m_used - m_start < m_blockSize / 2 &&
        std::chrono::steady_clock::now() - m_lastFlush < kWriteBehindAge)
        return ReadResult::More;
    if (!FlushPending())
        return ReadResult::Failed;
    if (got == m_bufferSize)
        return ReadResult::More;
    if (position + got < m_total) {
        LogPrintf("body stopped at %" PRIu64 " of %" PRIu64 " bytes (cut off, or too slow)", position + got, m_total);
        return ReadResult::TimedOut;
    }
    return ReadResult::Finished;
}
