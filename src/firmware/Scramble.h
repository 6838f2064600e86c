// Record scrambling shared by the verifier, the firmware writer and the
// printer model. A record is 13 bytes: 11 payload bytes and a big-endian
// 16-bit checksum (the plain sum of the payload), stored with each byte's
// nibbles swapped after an XOR with the key register.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zudezir::firmware {

inline constexpr std::size_t RecordSize = 13;
inline constexpr std::size_t PayloadSize = 11;
inline constexpr std::size_t KeyRegisterSize = 23;
inline constexpr int AdvancesPerRecord = 29;

using Record = std::array<std::uint8_t, RecordSize>;

// The register is 8 bits wide: the initial values above 255 in the original
// key table only make sense by their low byte (897 -> 129, 700 -> 188, ...).
inline constexpr std::array<std::uint8_t, KeyRegisterSize> InitialKey = {
    90, 31, 897 & 0xFF, 63, 39, 568 & 0xFF, 25, 6, 411 & 0xFF, 478 & 0xFF, 92, 700 & 0xFF,
    2, 328 & 0xFF, 499 & 0xFF, 55, 579 & 0xFF, 821 & 0xFF, 58, 69, 92, 684 & 0xFF, 949 & 0xFF};

constexpr std::uint8_t swapNibbles(std::uint8_t b)
{
    return static_cast<std::uint8_t>(((b << 4) & 0xFF) | (b >> 4));
}

// The key register, advanced one step at a time. This is the reference
// model; the verifier uses the equivalent key stream (entry k of the stream
// is s[k], with s[k + 23] = s[k + 1] ^ s[k + 2]) to advance in bulk.
class KeyRegister
{
public:
    constexpr KeyRegister() : m_entries(InitialKey) {}
    constexpr std::uint8_t operator[](std::size_t i) const { return m_entries[i]; }
    constexpr void advance()
    {
        for (std::size_t i = 0; i + 1 < KeyRegisterSize; ++i)
            m_entries[i] = m_entries[i + 1];
        m_entries[KeyRegisterSize - 1] = m_entries[0] ^ m_entries[1];
    }
    constexpr void advanceRecord()
    {
        for (int i = 0; i < AdvancesPerRecord; ++i)
            advance();
    }

private:
    std::array<std::uint8_t, KeyRegisterSize> m_entries;
};

constexpr Record descramble(const Record &stored, const KeyRegister &key)
{
    Record out{};
    for (std::size_t i = 0; i < RecordSize; ++i)
        out[i] = static_cast<std::uint8_t>(swapNibbles(stored[i]) ^ key[i]);
    return out;
}

constexpr Record scramble(const Record &plain, const KeyRegister &key)
{
    Record out{};
    for (std::size_t i = 0; i < RecordSize; ++i)
        out[i] = swapNibbles(static_cast<std::uint8_t>(plain[i] ^ key[i]));
    return out;
}

constexpr bool checksumMatches(const Record &plain)
{
    int w = plain[11] * 256 + plain[12];
    for (std::size_t i = 0; i < PayloadSize; ++i)
        w -= plain[i];
    return w == 0;
}

// Builds a plain record from up to 11 payload bytes (missing bytes are 0).
constexpr Record makePlainRecord(const std::uint8_t *payload, std::size_t n)
{
    Record r{};
    int sum = 0;
    for (std::size_t i = 0; i < PayloadSize && i < n; ++i) {
        r[i] = payload[i];
        sum += payload[i];
    }
    r[11] = static_cast<std::uint8_t>(sum >> 8);
    r[12] = static_cast<std::uint8_t>(sum & 0xFF);
    return r;
}

} // namespace zudezir::firmware
