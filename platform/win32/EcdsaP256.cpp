// ECDSA P-256 on BCrypt. Keys go in and out as ECC key blobs: the
// BCRYPT_ECCKEY_BLOB header, then X, Y (and d for a private key), each
// 32 bytes big-endian; BCrypt signs and verifies r then s as they are.
#include "platform/EcdsaP256.h"

#include "platform/P256Scalar.h"

#include "platform/win32/BcryptHandles.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kNumber = p256::kNumberBytes;

using p256::InScalarRange;

// Whether (x, y) is a point of the curve: x and y below p, and
// y^2 = x^3 - 3x + b modulo p (the curve's cofactor is 1, so every such
// point has the base point's order). BCrypt checks a public key when it
// imports it; wine's BCrypt imports any numbers (its verification then
// fails), so the check is made here, on public numbers, in plain
// arithmetic.
class CCurveCheck {
public:
    static bool IsPoint(const std::uint8_t* xy)
    {
        const Number x = FromBytes(xy);
        const Number y = FromBytes(xy + kNumber);
        if (!Less(x, kP) || !Less(y, kP))
            return false;
        Number right = MulMod(MulMod(x, x), x);
        for (int i = 0; i < 3; ++i)
            right = SubMod(right, x);
        right = AddMod(right, kB);
        return MulMod(y, y) == right;
    }

private:
    // 256 bits, the least significant 32 first.
    using Number = std::array<std::uint32_t, 8>;

    static constexpr Number kP = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                                  0x00000000, 0x00000000, 0x00000001, 0xffffffff};
    static constexpr Number kB = {0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0,
                                  0x769886bc, 0xb3ebbd55, 0xaa3a93e7, 0x5ac635d8};

    static Number FromBytes(const std::uint8_t* bytes)
    {
        Number n{};
        for (std::size_t i = 0; i < kNumber; ++i)
            n[(kNumber - 1 - i) / 4] |= std::uint32_t{bytes[i]} << (8 * ((kNumber - 1 - i) % 4));
        return n;
    }
    static bool Less(const Number& a, const Number& b)
    {
        for (std::size_t i = a.size(); i-- > 0;)
            if (a[i] != b[i])
                return a[i] < b[i];
        return false;
    }
    // a += b (or a -= b) modulo 2^256; the carry (or borrow) out.
    static bool Add(Number& a, const Number& b)
    {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            carry += std::uint64_t{a[i]} + b[i];
            a[i] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        return carry != 0;
    }
    static bool Subtract(Number& a, const Number& b)
    {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
            a[i] = static_cast<std::uint32_t>(d);
            borrow = (d >> 32) & 1;
        }
        return borrow != 0;
    }
    // For a, b below p.
    static Number AddMod(Number a, const Number& b)
    {
        if (Add(a, b) || !Less(a, kP))
            Subtract(a, kP);
        return a;
    }
    static Number SubMod(Number a, const Number& b)
    {
        if (Subtract(a, b))
            Add(a, kP);
        return a;
    }
    // a times b, reduced one bit of the product at a time.
    static Number MulMod(const Number& a, const Number& b)
    {
        std::array<std::uint32_t, 16> product{};
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.size(); ++j) {
                carry += std::uint64_t{a[i]} * b[j] + product[i + j];
                product[i + j] = static_cast<std::uint32_t>(carry);
                carry >>= 32;
            }
            product[i + b.size()] = static_cast<std::uint32_t>(carry);
        }
        Number r{};
        for (std::size_t bit = 512; bit-- > 0;) {
            // r = 2r + the bit, then below p again (2r + 1 < 2p).
            const bool out = (r[7] >> 31) != 0;
            for (std::size_t i = r.size(); i-- > 1;)
                r[i] = (r[i] << 1) | (r[i - 1] >> 31);
            r[0] = (r[0] << 1) | ((product[bit / 32] >> (bit % 32)) & 1);
            if (out || !Less(r, kP))
                Subtract(r, kP);
        }
        return r;
    }
};

BCRYPT_ALG_HANDLE Provider()
{
    static const CBcryptProvider provider = OpenBcryptProvider(BCRYPT_ECDSA_P256_ALGORITHM);
    return provider.Get();
}

constexpr std::size_t kHeader = sizeof(BCRYPT_ECCKEY_BLOB);
using PublicBlob = std::array<UCHAR, kHeader + 2 * kNumber>;
using PrivateBlob = std::array<UCHAR, kHeader + 3 * kNumber>;

// A private blob, wiped when it goes.
struct CPrivateBlob {
    PrivateBlob bytes{};
    CPrivateBlob() = default;
    ~CPrivateBlob() { ::SecureZeroMemory(bytes.data(), bytes.size()); }
    CPrivateBlob(const CPrivateBlob&) = delete;
    CPrivateBlob& operator=(const CPrivateBlob&) = delete;
};

void PutHeader(UCHAR* blob, ULONG magic)
{
    const BCRYPT_ECCKEY_BLOB header{magic, static_cast<ULONG>(kNumber)};
    std::memcpy(blob, &header, kHeader);
}

CBcryptKey Import(const wchar_t* type, UCHAR* blob, std::size_t size)
{
    BCRYPT_ALG_HANDLE provider = Provider();
    BCRYPT_KEY_HANDLE key = nullptr;
    // Windows checks the key as it imports it (no BCRYPT_NO_KEY_VALIDATION).
    if (!provider || !BCRYPT_SUCCESS(::BCryptImportKeyPair(provider, nullptr, type, &key, blob, static_cast<ULONG>(size), 0)))
        return {};
    return CBcryptKey(key);
}

CBcryptKey ImportPublic(const P256PublicKey& publicKey)
{
    if (!CCurveCheck::IsPoint(publicKey.data()))
        return {};
    PublicBlob blob{};
    PutHeader(blob.data(), BCRYPT_ECDSA_PUBLIC_P256_MAGIC);
    std::memcpy(blob.data() + kHeader, publicKey.data(), publicKey.size());
    return Import(BCRYPT_ECCPUBLIC_BLOB, blob.data(), blob.size());
}

CBcryptKey ImportPrivate(const P256KeyPair& pair)
{
    CPrivateBlob blob;
    PutHeader(blob.bytes.data(), BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
    std::memcpy(blob.bytes.data() + kHeader, pair.publicKey.data(), pair.publicKey.size());
    std::memcpy(blob.bytes.data() + kHeader + 2 * kNumber, pair.privateKey.data(), pair.privateKey.size());
    return Import(BCRYPT_ECCPRIVATE_BLOB, blob.bytes.data(), blob.bytes.size());
}

} // namespace

bool GenerateP256KeyPair(P256KeyPair& pair)
{
    BCRYPT_ALG_HANDLE provider = Provider();
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!provider || !BCRYPT_SUCCESS(::BCryptGenerateKeyPair(provider, &handle, 256, 0)))
        return false;
    const CBcryptKey key(handle);
    if (!BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(key.Get(), 0)))
        return false;
    CPrivateBlob blob;
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.bytes.data(),
                                          static_cast<ULONG>(blob.bytes.size()), &size, 0))
        || size != blob.bytes.size())
        return false;
    BCRYPT_ECCKEY_BLOB header{};
    std::memcpy(&header, blob.bytes.data(), kHeader);
    if (header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != kNumber)
        return false;
    std::memcpy(pair.publicKey.data(), blob.bytes.data() + kHeader, pair.publicKey.size());
    std::memcpy(pair.privateKey.data(), blob.bytes.data() + kHeader + 2 * kNumber, pair.privateKey.size());
    return true;
}

bool SignP256(const P256KeyPair& pair, const Sha256Digest& digest, P256Signature& signature)
{
    if (!InScalarRange(pair.privateKey.data()))
        return false;
    const CBcryptKey key = ImportPrivate(pair);
    if (!key)
        return false;
    P256Signature made{};
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(::BCryptSignHash(key.Get(), nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                                         made.data(), static_cast<ULONG>(made.size()), &size, 0))
        || size != made.size())
        return false;
    // Import of a private blob need not check that its point is d's: the
    // signature tells. Made with another d, the public key does not verify it.
    if (!VerifyP256(pair.publicKey, digest, made))
        return false;
    signature = made;
    return true;
}

bool VerifyP256(const P256PublicKey& key, const Sha256Digest& digest, const P256Signature& signature)
{
    if (!InScalarRange(signature.data()) || !InScalarRange(signature.data() + kNumber))
        return false;
    const CBcryptKey publicKey = ImportPublic(key);
    if (!publicKey)
        return false;
    // Only success means a valid signature (STATUS_INVALID_SIGNATURE, or any
    // other failure, does not).
    return ::BCryptVerifySignature(publicKey.Get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                   static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                                   static_cast<ULONG>(signature.size()), 0)
           == kBcryptSuccess;
}

bool IsP256PublicKey(const P256PublicKey& key)
{
    return static_cast<bool>(ImportPublic(key));
}

} // namespace platform
