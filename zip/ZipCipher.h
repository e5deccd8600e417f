// Traditional PKWARE encryption and the package-name cipher.
//
// CZipCipher holds the three 32-bit keys of one stream. Init starts them from
// a password; each enciphered or deciphered byte then moves them on, so one
// object serves exactly one entry (or one name) from its first byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one password of every game package (.ipf): 48 bytes of printable ASCII
// and 0xFF bytes.
extern const std::array<unsigned char, 48> kPackagePassword;
// The same bytes as a string, ready for CZipPackage::SetPassword.
std::string PackagePassword();

class CZipCipher {
public:
    // Size of the encryption header in front of an entry's data.
    static constexpr std::size_t kHeaderSize = 12;

    void Init(std::string_view password) noexcept;
    void Decipher(unsigned char* data, std::size_t size) noexcept;
    void Encipher(unsigned char* data, std::size_t size) noexcept;
    unsigned char DecipherByte(unsigned char c) noexcept;
    // Deciphers count streams, each with its own keys: ciphers[i] over
    // sizes[i] bytes at data[i]; the same bytes as each Decipher alone.
    // Each byte of a stream waits for the keys of the byte before it, which
    // leaves a processor idle most of the time; four streams taken side by
    // side fill those waits, so that several entries are deciphered in
    // little more time than one.
    static void DecipherSideBySide(CZipCipher* const* ciphers, unsigned char* const* data,
                                   const std::size_t* sizes, std::size_t count) noexcept;
    unsigned char EncipherByte(unsigned char c) noexcept;

    // The name cipher of packages: keys fresh from the password for each
    // name, every stored byte deciphered (at most 8192), the result cut at
    // its first zero byte.
    static std::string DecipherName(std::string_view stored, std::string_view password);
    // The inverse for names without zero bytes: EncipherName then
    // DecipherName gives the name back.
    static std::string EncipherName(std::string_view name, std::string_view password);

private:
    void Update(unsigned char c) noexcept;
    unsigned char StreamByte() const noexcept;

    std::uint32_t m_keys[3] = {0, 0, 0};
};
