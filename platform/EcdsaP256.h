// ECDSA on the curve P-256 over SHA-256 digests, as the system offers it
// (OpenSSL's libcrypto on POSIX, BCrypt on Windows). Keys and signatures
// cross this layer as raw big-endian numbers; their file encodings are the
// patch server's grammar (format/SignatureKeys.h).
//
// Threads: any thread; calls are independent.
#pragma once

#include "platform/Sha256.h"

#include <array>
#include <cstdint>

namespace platform {

// A public key: the point's X then Y, 32 bytes each.
using P256PublicKey = std::array<std::uint8_t, 64>;
// A signature: r then s, 32 bytes each.
using P256Signature = std::array<std::uint8_t, 64>;

struct P256KeyPair {
    std::array<std::uint8_t, 32> privateKey{}; // the scalar d
    P256PublicKey publicKey{};                 // d times the base point
};

// A fresh key pair from the system's random source; false when the system
// cannot make one.
bool GenerateP256KeyPair(P256KeyPair& pair);
// Signs digest; false when the system refuses the key (a scalar out of
// range, a public key that is not d's).
bool SignP256(const P256KeyPair& pair, const Sha256Digest& digest, P256Signature& signature);
// True only when signature is a valid signature of digest under key. A key
// that is not a point of the curve, and r or s of 0 or not below the
// curve's order, give false.
bool VerifyP256(const P256PublicKey& key, const Sha256Digest& digest, const P256Signature& signature);
// Whether key is a point of the curve (a key VerifyP256 can use).
bool IsP256PublicKey(const P256PublicKey& key);

} // namespace platform
