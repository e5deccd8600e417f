// The files of a signed patch server's keys and its signature, in the
// encodings OpenSSL reads and writes, so that an operator can check them
// with the openssl tool:
//   vhpatch.pub      one line: base64 of the DER SubjectPublicKeyInfo of a
//                    P-256 key (uncompressed point), as
//                    `openssl pkey -pubout -outform DER | base64 -w0` gives;
//   vhpatch.key      PEM "PRIVATE KEY" (PKCS#8) holding the P-256 scalar and
//                    its public key, as `openssl genpkey -algorithm EC
//                    -pkeyopt ec_paramgen_curve:P-256` writes it;
//   manifest_v2.sig  DER ECDSA-Sig-Value (SEQUENCE of the INTEGERs r and s),
//                    as `openssl dgst -sha256 -sign` writes it.
// Readers are strict (DER, not BER: shortest lengths and integers) and
// accept nothing else.
#pragma once

#include "platform/EcdsaP256.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// No signature file is larger; a longer one is refused unread.
inline constexpr std::size_t kMaxSignatureBytes = 256;

std::string PublicKeyText(const platform::P256PublicKey& key);
// White space around the base64 text (a line end, spaces of a pasted
// value) is allowed. Does not check that the point is on the curve.
bool ReadPublicKeyText(std::string_view text, platform::P256PublicKey& key);

std::string PrivateKeyPem(const platform::P256KeyPair& pair);
// The BEGIN line, base64 lines of 1 to 76 characters, the END line and
// nothing else; LF or CR LF line ends (one kind through the file), the
// last one may be left out. The DER must be laid out exactly as OpenSSL
// writes a P-256 key (no parameters in the inner key, the public key
// present); the public key is not checked against the scalar here.
bool ReadPrivateKeyPem(std::string_view text, platform::P256KeyPair& pair);

std::vector<std::uint8_t> SignatureDer(const platform::P256Signature& signature);
// r and s must each fit 32 bytes (any value; VerifyP256 refuses 0 and
// values not below the order).
bool ReadSignatureDer(std::span<const std::uint8_t> der, platform::P256Signature& signature);
