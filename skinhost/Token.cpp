/*
 * Makes the token from four random_device draws, each written as eight hex digits, lowest nibble
 * first. Secrets of equal length are compared by OR-ing the XOR of every byte pair, so every byte
 * is scanned.
 */
#include "skinhost/Token.h"

#include <random>

namespace skinhost {

std::string NewToken()
{
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const unsigned value = random();
        for (int k = 0; k < 8; ++k)
            token += kHex[(value >> (k * 4)) & 0xF];
    }
    return token;
}

bool SameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

} // namespace skinhost
