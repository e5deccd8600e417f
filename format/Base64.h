// Base64 (the standard alphabet, with padding) for the key files of signed
// patch servers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict: only the standard alphabet, padding only at the end and only as
// much as the length asks, no bits left over in the last character. No
// white space inside. False (out unspecified) for anything else.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
