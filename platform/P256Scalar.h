// The range of the scalars of P-256 (private keys, and the halves r and s of
// a signature), shared by both implementations of platform/EcdsaP256.h:
// each refuses numbers outside it before the system sees them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::p256 {

inline constexpr std::size_t kNumberBytes = 32;

// The order n of the base point: scalars lie in [1, n-1].
inline constexpr std::array<std::uint8_t, kNumberBytes> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Whether the big-endian number of kNumberBytes at bytes lies in [1, n-1].
inline bool InScalarRange(const std::uint8_t* bytes)
{
    const bool zero = std::all_of(bytes, bytes + kNumberBytes, [](std::uint8_t b) { return b == 0; });
    return !zero && std::lexicographical_compare(bytes, bytes + kNumberBytes, kOrder.begin(), kOrder.end());
}

} // namespace platform::p256
