/*
 * Wraps zlib's raw deflate and inflate streams for the archive code. Each object keeps one zlib
 * stream on the heap. The caller hands in input with SetInput, then calls Inflate or Deflate
 * repeatedly with output buffers, using InputLeft and the returned byte count to know when to
 * refill. Failures other than "no progress" become CZipException naming the archive path.
 */
#include "zip/ZipStream.h"

#include "zip/ZipException.h"

#include <zlib.h>

namespace {

// zlib's avail_in and avail_out are uInt, so sizes are capped at 1 GiB; for example, a 3 GiB
// output buffer is offered as 1 GiB per call.
uInt Clamp(std::size_t size) noexcept
{
    constexpr std::size_t kMax = 1u << 30;
    return static_cast<uInt>(size < kMax ? size : kMax);
}

} // namespace

// make_unique value-initialises the z_stream, so zalloc, zfree and opaque are null, which tells
// zlib to use its default allocator.
CZipInflater::CZipInflater(const std::string& archivePath)
    : m_stream(std::make_unique<z_stream>()), m_path(archivePath)
{
    // Negative window bits select a raw stream with a 32 KiB window and no header or checksum.
    const int result = inflateInit2(m_stream.get(), -MAX_WBITS);
    if (result != Z_OK) {
        // The pointer is dropped before raising so the destructor never ends a stream that was not
        // initialised.
        m_stream.reset();
        CZipException::ThrowZlib(result, m_path);
    }
}

CZipInflater::~CZipInflater()
{
    if (m_stream)
        inflateEnd(m_stream.get());
}

void CZipInflater::SetInput(const unsigned char* data, std::size_t size) noexcept
{
    m_stream->next_in = const_cast<Bytef*>(data);
    m_stream->avail_in = Clamp(size);
}

std::size_t CZipInflater::InputLeft() const noexcept
{
    return m_stream->avail_in;
}

std::size_t CZipInflater::Inflate(unsigned char* out, std::size_t size, bool& finished)
{
    m_stream->next_out = out;
    m_stream->avail_out = Clamp(size);
    const uInt before = m_stream->avail_out;
    const int result = inflate(m_stream.get(), Z_SYNC_FLUSH);
    // The byte count comes from how far avail_out fell during the call.
    const std::size_t produced = before - m_stream->avail_out;
    finished = result == Z_STREAM_END;
    // Z_BUF_ERROR only says that no progress was possible: the caller sees
    // it as nothing produced and decides whether the input ran dry. A raw
    // stream has no dictionary to ask for, so Z_NEED_DICT could only repeat
    // forever: it is raised like any other failure.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        CZipException::ThrowZlib(result, m_path);
    return produced;
}

CZipDeflater::CZipDeflater(const std::string& archivePath, int level)
    : m_stream(std::make_unique<z_stream>()), m_path(archivePath)
{
    const int result = deflateInit2(m_stream.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        m_stream.reset();
        CZipException::ThrowZlib(result, m_path);
    }
}

CZipDeflater::~CZipDeflater()
{
    if (m_stream)
        deflateEnd(m_stream.get());
}

void CZipDeflater::SetInput(const unsigned char* data, std::size_t size) noexcept
{
    m_stream->next_in = const_cast<Bytef*>(data);
    m_stream->avail_in = Clamp(size);
}

std::size_t CZipDeflater::InputLeft() const noexcept
{
    return m_stream->avail_in;
}

std::size_t CZipDeflater::Deflate(unsigned char* out, std::size_t size, bool finish, bool& finished)
{
    m_stream->next_out = out;
    m_stream->avail_out = Clamp(size);
    const uInt before = m_stream->avail_out;
    // Once finish is passed it must stay set on later calls until finished is reported;
    // Z_BUF_ERROR here just means the output buffer was full.
    const int result = deflate(m_stream.get(), finish ? Z_FINISH : Z_NO_FLUSH);
    finished = result == Z_STREAM_END;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        CZipException::ThrowZlib(result, m_path);
    return before - m_stream->avail_out;
}
