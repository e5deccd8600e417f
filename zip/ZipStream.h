// Raw deflate and inflate streams (no zlib or gzip wrapper, window bits -15).
//
// Each object owns one zlib stream and ends it when destroyed. zlib results
// other than Z_OK, Z_STREAM_END and Z_NEED_DICT / Z_BUF_ERROR where they only
// mean "give me more" are raised as CZipException with the cause of the zlib
// code, naming the archive path given at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct z_stream_s;

class CZipInflater {
public:
    explicit CZipInflater(const std::string& archivePath);
    ~CZipInflater();
    CZipInflater(const CZipInflater&) = delete;
    CZipInflater& operator=(const CZipInflater&) = delete;

    // Gives the next compressed bytes; they must stay valid until consumed.
    void SetInput(const unsigned char* data, std::size_t size) noexcept;
    std::size_t InputLeft() const noexcept;
    // Inflates into out; returns the bytes produced. finished is set at the
    // end of the deflate stream.
    std::size_t Inflate(unsigned char* out, std::size_t size, bool& finished);

private:
    std::unique_ptr<z_stream_s> m_stream;
    std::string m_path;
};

class CZipDeflater {
public:
    // level: 0..9 or -1 for zlib's default.
    CZipDeflater(const std::string& archivePath, int level);
    ~CZipDeflater();
    CZipDeflater(const CZipDeflater&) = delete;
    CZipDeflater& operator=(const CZipDeflater&) = delete;

    void SetInput(const unsigned char* data, std::size_t size) noexcept;
    std::size_t InputLeft() const noexcept;
    // Deflates into out; with finish set, ends the stream. Returns the bytes
    // produced; finished is set once the whole stream is out.
    std::size_t Deflate(unsigned char* out, std::size_t size, bool finish, bool& finished);

private:
    std::unique_ptr<z_stream_s> m_stream;
    std::string m_path;
};
