// SHA-256 of a stream, fed piece by piece as the bytes come: the system's
// own (OpenSSL's libcrypto on POSIX, BCrypt on Windows).
//
// Threads: one object is used by one thread at a time; objects are
// independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class CSha256 {
public:
    // Raises std::runtime_error when the system offers no SHA-256 (never on
    // a working system); Update, Final and Sha256Of raise it when the system
    // fails them (likewise never).
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest of every byte given since construction or the last Final;
    // the object then starts a new stream.
    Sha256Digest Final();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The digest of one block of memory.
Sha256Digest Sha256Of(const void* data, std::size_t size);

} // namespace platform
