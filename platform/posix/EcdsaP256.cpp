// ECDSA P-256 on OpenSSL's EVP key interface. Keys come in as raw numbers
// and are built with EVP_PKEY_fromdata; signatures cross OpenSSL as DER
// (ECDSA-Sig-Value) and this layer as r then s.
#include "platform/EcdsaP256.h"

#include "platform/P256Scalar.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr const char* kGroup = "P-256";
constexpr std::size_t kNumber = p256::kNumberBytes;

using p256::InScalarRange;

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The uncompressed point encoding: 0x04, X, Y.
std::array<std::uint8_t, 65> Uncompressed(const P256PublicKey& key)
{
    std::array<std::uint8_t, 65> point{};
    point[0] = 0x04;
    std::memcpy(point.data() + 1, key.data(), key.size());
    return point;
}

// A key from raw numbers: the public key alone (privateKey null) or the
// pair. Null when OpenSSL refuses the numbers (a point off the curve).
Owned<EVP_PKEY> MakeKey(const P256PublicKey& publicKey, const std::array<std::uint8_t, kNumber>* privateKey)
{
    const auto point = Uncompressed(publicKey);
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0)
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    Owned<BIGNUM> scalar;
    if (privateKey) {
        // Secure memory for the scalar, and for the parameters built from it.
        scalar.reset(BN_secure_new());
        if (!scalar || !BN_bin2bn(privateKey->data(), static_cast<int>(privateKey->size()), scalar.get())
            || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
            return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

// A context on key for checks, signing or verifying.
Owned<EVP_PKEY_CTX> ContextOf(EVP_PKEY* key)
{
    return Owned<EVP_PKEY_CTX>(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
}

// The public key, when it is a point of the curve (not the point at
// infinity, coordinates below p, of the base point's order).
Owned<EVP_PKEY> MakePublicKey(const P256PublicKey& publicKey)
{
    Owned<EVP_PKEY> key = MakeKey(publicKey, nullptr);
    if (!key)
        return nullptr;
    const Owned<EVP_PKEY_CTX> context = ContextOf(key.get());
    if (!context || EVP_PKEY_public_check(context.get()) != 1)
        return nullptr;
    return key;
}

bool ToBytes(const BIGNUM* number, std::uint8_t* out)
{
    return BN_bn2binpad(number, out, static_cast<int>(kNumber)) == static_cast<int>(kNumber);
}

} // namespace

bool GenerateP256KeyPair(P256KeyPair& pair)
{
    const Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
    if (!key)
        return false;
    // Generated keys encode their point uncompressed; the format is set in
    // case a configuration chose another default.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    std::array<std::uint8_t, 65> point{};
    std::size_t pointSize = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointSize) != 1
        || pointSize != point.size() || point[0] != 0x04)
        return false;
    BIGNUM* scalarRaw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalarRaw) != 1)
        return false;
    const Owned<BIGNUM> scalar(scalarRaw);
    P256KeyPair made;
    if (!ToBytes(scalar.get(), made.privateKey.data()))
        return false;
    std::memcpy(made.publicKey.data(), point.data() + 1, made.publicKey.size());
    pair = made;
    OPENSSL_cleanse(made.privateKey.data(), made.privateKey.size());
    return true;
}

bool SignP256(const P256KeyPair& pair, const Sha256Digest& digest, P256Signature& signature)
{
    if (!InScalarRange(pair.privateKey.data()))
        return false;
    const Owned<EVP_PKEY> key = MakeKey(pair.publicKey, &pair.privateKey);
    if (!key)
        return false;
    // The full check: the point on the curve, d in range, and d times the
    // base point equal to the public key.
    const Owned<EVP_PKEY_CTX> context = ContextOf(key.get());
    if (!context || EVP_PKEY_check(context.get()) != 1 || EVP_PKEY_sign_init(context.get()) != 1)
        return false;
    std::size_t derSize = 0;
    if (EVP_PKEY_sign(context.get(), nullptr, &derSize, digest.data(), digest.size()) != 1)
        return false;
    Owned<unsigned char> der(static_cast<unsigned char*>(OPENSSL_malloc(derSize)));
    if (!der || EVP_PKEY_sign(context.get(), der.get(), &derSize, digest.data(), digest.size()) != 1)
        return false;
    const unsigned char* cursor = der.get();
    const Owned<ECDSA_SIG> parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
    if (!parsed)
        return false;
    P256Signature made{};
    if (!ToBytes(ECDSA_SIG_get0_r(parsed.get()), made.data()) || !ToBytes(ECDSA_SIG_get0_s(parsed.get()), made.data() + kNumber))
        return false;
    signature = made;
    return true;
}

bool VerifyP256(const P256PublicKey& key, const Sha256Digest& digest, const P256Signature& signature)
{
    if (!InScalarRange(signature.data()) || !InScalarRange(signature.data() + kNumber))
        return false;
    const Owned<EVP_PKEY> publicKey = MakePublicKey(key);
    if (!publicKey)
        return false;
    Owned<BIGNUM> r(BN_bin2bn(signature.data(), static_cast<int>(kNumber), nullptr));
    Owned<BIGNUM> s(BN_bin2bn(signature.data() + kNumber, static_cast<int>(kNumber), nullptr));
    Owned<ECDSA_SIG> parsed(ECDSA_SIG_new());
    if (!r || !s || !parsed || ECDSA_SIG_set0(parsed.get(), r.get(), s.get()) != 1)
        return false;
    // The signature owns r and s now.
    static_cast<void>(r.release());
    static_cast<void>(s.release());
    unsigned char* derRaw = nullptr;
    const int derSize = i2d_ECDSA_SIG(parsed.get(), &derRaw);
    const Owned<unsigned char> der(derRaw);
    if (derSize <= 0)
        return false;
    const Owned<EVP_PKEY_CTX> context = ContextOf(publicKey.get());
    if (!context || EVP_PKEY_verify_init(context.get()) != 1)
        return false;
    return EVP_PKEY_verify(context.get(), der.get(), static_cast<std::size_t>(derSize), digest.data(), digest.size()) == 1;
}

bool IsP256PublicKey(const P256PublicKey& key)
{
    return MakePublicKey(key) != nullptr;
}

} // namespace platform
