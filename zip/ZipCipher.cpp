#include "zip/ZipCipher.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {

const z_crc_t* CrcTable() noexcept
{
    static const z_crc_t* table = get_crc_table();
    return table;
}

inline std::uint32_t CrcStep(const z_crc_t* table, std::uint32_t crc, unsigned char c) noexcept
{
    return table[(crc ^ c) & 0xFF] ^ (crc >> 8);
}

// Names longer than this are deciphered only this far.
constexpr std::size_t kMaxNameBytes = 8192;

} // namespace

const std::array<unsigned char, 48> kPackagePassword = {
    0xDD, 0xED, 0xCE, 0x65, 0x03, 0x9B, 0x8C, 0xEC, 0xAD, 0x16, 0x63, 0x67,
    0x6D, 0x17, 0x1B, 0x30, 0x71, 0xCD, 0x66, 0x13, 0x39, 0x30, 0x01, 0xBB,
    0x9D, 0x35, 0x03, 0x10, 0x99, 0x7E, 0x8B, 0xCB, 0xDB, 0x23, 0xEC, 0x38,
    0x3F, 0x08, 0xCA, 0x6E, 0xBC, 0x27, 0x13, 0x3E, 0x3B, 0x72, 0x23, 0x87,
};

std::string PackagePassword()
{
    return std::string(reinterpret_cast<const char*>(kPackagePassword.data()), kPackagePassword.size());
}

void CZipCipher::Init(std::string_view password) noexcept
{
    m_keys[0] = 0x12345678;
    m_keys[1] = 0x23456789;
    m_keys[2] = 0x34567890;
    for (char c : password)
        Update(static_cast<unsigned char>(c));
}

void CZipCipher::Update(unsigned char c) noexcept
{
    const z_crc_t* table = CrcTable();
    m_keys[0] = CrcStep(table, m_keys[0], c);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = CrcStep(table, m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

unsigned char CZipCipher::StreamByte() const noexcept
{
    const std::uint32_t t = (m_keys[2] & 0xFFFF) | 2;
    return static_cast<unsigned char>(((t * (t ^ 1)) >> 8) & 0xFF);
}

unsigned char CZipCipher::DecipherByte(unsigned char c) noexcept
{
    const unsigned char plain = c ^ StreamByte();
    Update(plain);
    return plain;
}

unsigned char CZipCipher::EncipherByte(unsigned char c) noexcept
{
    const unsigned char out = c ^ StreamByte();
    Update(c);
    return out;
}

// The loops keep the keys in registers: the chain through the keys is the
// whole cost of reading an encrypted entry.
void CZipCipher::Decipher(unsigned char* data, std::size_t size) noexcept
{
    const z_crc_t* table = CrcTable();
    std::uint32_t k0 = m_keys[0], k1 = m_keys[1], k2 = m_keys[2];
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t t = (k2 & 0xFFFF) | 2;
        const unsigned char plain = data[i] ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        data[i] = plain;
        k0 = CrcStep(table, k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcStep(table, k2, static_cast<unsigned char>(k1 >> 24));
    }
    m_keys[0] = k0;
    m_keys[1] = k1;
    m_keys[2] = k2;
}

namespace {

// One stream being deciphered side by side with others: its cipher's
// three keys, its next byte and how many are left.
struct Lane {
    std::uint32_t* keys = nullptr;
    unsigned char* data = nullptr;
    std::size_t left = 0;
};

// One step of the decipherment of one stream: the byte at p with the
// stream's keys (locals of the caller's loop, kept in registers).
inline void DecipherStep(const z_crc_t* table, std::uint32_t& k0, std::uint32_t& k1, std::uint32_t& k2,
                         unsigned char* p) noexcept
{
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    const unsigned char plain = *p ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    *p = plain;
    k0 = CrcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcStep(table, k2, static_cast<unsigned char>(k1 >> 24));
}

// Deciphers the next n bytes of N lanes side by side: each lane's keys in
// locals of the loop (kept in registers), one step of every lane in turn.
template <std::size_t N>
void DecipherLanes(const z_crc_t* table, Lane* lanes, std::size_t n) noexcept
{
    std::uint32_t k0[N], k1[N], k2[N];
    unsigned char* p[N];
    for (std::size_t j = 0; j < N; ++j) {
        k0[j] = lanes[j].keys[0];
        k1[j] = lanes[j].keys[1];
        k2[j] = lanes[j].keys[2];
        p[j] = lanes[j].data;
    }
    for (std::size_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < N; ++j)
            DecipherStep(table, k0[j], k1[j], k2[j], p[j] + i);
    }
    for (std::size_t j = 0; j < N; ++j) {
        lanes[j].keys[0] = k0[j];
        lanes[j].keys[1] = k1[j];
        lanes[j].keys[2] = k2[j];
    }
}

} // namespace

void CZipCipher::DecipherSideBySide(CZipCipher* const* ciphers, unsigned char* const* data,
                                    const std::size_t* sizes, std::size_t count) noexcept
{
    const z_crc_t* table = CrcTable();
    // Longest first: the lanes then run out together, not one long stream
    // alone at the end.
    std::vector<std::size_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (sizes[i] > 0)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::size_t next = 0;
    auto refill = [&](Lane& lane) {
        lane = Lane();
        if (next < order.size()) {
            lane.keys = ciphers[order[next]]->m_keys;
            lane.data = data[order[next]];
            lane.left = sizes[order[next]];
            ++next;
        }
    };
    Lane lanes[4];
    for (Lane& lane : lanes)
        refill(lane);
    for (;;) {
        // The lanes still busy, in front.
        std::size_t busy = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            if (lanes[i].left > 0)
                std::swap(lanes[busy++], lanes[i]);
        }
        if (busy == 0)
            return;
        std::size_t n = lanes[0].left;
        for (std::size_t j = 1; j < busy; ++j)
            n = std::min(n, lanes[j].left);
        switch (busy) {
        case 4: DecipherLanes<4>(table, lanes, n); break;
        case 3: DecipherLanes<3>(table, lanes, n); break;
        case 2: DecipherLanes<2>(table, lanes, n); break;
        default: DecipherLanes<1>(table, lanes, n); break;
        }
        for (std::size_t j = 0; j < busy; ++j) {
            lanes[j].data += n;
            lanes[j].left -= n;
            if (lanes[j].left == 0)
                refill(lanes[j]);
        }
    }
}

void CZipCipher::Encipher(unsigned char* data, std::size_t size) noexcept
{
    const z_crc_t* table = CrcTable();
    std::uint32_t k0 = m_keys[0], k1 = m_keys[1], k2 = m_keys[2];
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t t = (k2 & 0xFFFF) | 2;
        const unsigned char plain = data[i];
        data[i] = plain ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        k0 = CrcStep(table, k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcStep(table, k2, static_cast<unsigned char>(k1 >> 24));
    }
    m_keys[0] = k0;
    m_keys[1] = k1;
    m_keys[2] = k2;
}

std::string CZipCipher::DecipherName(std::string_view stored, std::string_view password)
{
    // Every stored byte is deciphered, zero bytes included: a cipher byte of
    // zero is an ordinary part of an enciphered name (about one name in
    // sixteen has one), and stopping there would lose the rest of the name.
    std::string buffer(stored.substr(0, kMaxNameBytes));
    CZipCipher cipher;
    cipher.Init(password);
    cipher.Decipher(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    const std::size_t cut = buffer.find('\0');
    if (cut != std::string::npos)
        buffer.resize(cut);
    return buffer;
}

std::string CZipCipher::EncipherName(std::string_view name, std::string_view password)
{
    std::string buffer(name);
    CZipCipher cipher;
    cipher.Init(password);
    cipher.Encipher(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    return buffer;
}
