// SHA-256 on BCrypt's hash objects. A finished hash object cannot take
// more bytes, so Final replaces it with a new one.
#include "platform/Sha256.h"

#include "platform/win32/BcryptHandles.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("SHA-256: ") + what);
}

BCRYPT_ALG_HANDLE Provider()
{
    static const CBcryptProvider provider = OpenBcryptProvider(BCRYPT_SHA256_ALGORITHM);
    return provider.Get();
}

CBcryptHash NewHash()
{
    BCRYPT_ALG_HANDLE provider = Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The system keeps the hash object's memory itself (no buffer given).
    if (!provider || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        Fail("the system offers no SHA-256");
    return CBcryptHash(hash);
}

// BCryptHashData takes a ULONG count: larger blocks go in pieces.
void HashData(BCRYPT_HASH_HANDLE hash, const void* data, std::size_t size)
{
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size != 0) {
        const std::size_t piece = std::min(size, kPiece);
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, static_cast<ULONG>(piece), 0)))
            Fail("the digest refused its input");
        bytes += piece;
        size -= piece;
    }
}

Sha256Digest Finish(BCRYPT_HASH_HANDLE hash)
{
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        Fail("the digest could not be finished");
    return digest;
}

} // namespace

struct CSha256::Impl {
    CBcryptHash hash;
};

CSha256::CSha256() : m_impl(std::make_unique<Impl>())
{
    m_impl->hash = NewHash();
}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, std::size_t size)
{
    HashData(m_impl->hash.Get(), data, size);
}

Sha256Digest CSha256::Final()
{
    const Sha256Digest digest = Finish(m_impl->hash.Get());
    m_impl->hash = NewHash();
    return digest;
}

Sha256Digest Sha256Of(const void* data, std::size_t size)
{
    const CBcryptHash hash = NewHash();
    HashData(hash.Get(), data, size);
    return Finish(hash.Get());
}

} // namespace platform
