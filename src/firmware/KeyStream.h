// Bulk form of the key register, for code that walks through many records.
#pragma once

#include "firmware/Scramble.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zudezir::firmware {

// Nibble swap as a lookup table, for the loops that touch every byte of a file.
inline constexpr std::array<std::uint8_t, 256> NibbleSwapTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = swapNibbles(static_cast<std::uint8_t>(b));
    return table;
}();

// The key register's whole history seen as one byte stream s: after k single
// advances the register holds s[k] .. s[k + 22], and each advance appends one
// entry, s[k + 23] = s[k + 1] ^ s[k + 2]. Record n is thus descrambled with
// s[29n] .. s[29n + 12]. Producing the stream in bulk costs 29 byte XORs per
// record, done 16 at a time (see nextRecords), instead of 29 shifts of the
// 23-entry register.
class KeyStream
{
public:
    KeyStream();

    // Produces the keys of the next `records` records and moves past them.
    // The register of the i-th of them (0 <= i < records) starts at offset
    // AdvancesPerRecord * i of the returned bytes; all 23 of its entries are
    // there. The bytes stay valid until the next call.
    const std::uint8_t *nextRecords(std::size_t records);

    // The register in the state it has for the next record not yet produced.
    const std::array<std::uint8_t, KeyRegisterSize> &current() const { return m_state; }

private:
    std::array<std::uint8_t, KeyRegisterSize> m_state;
    std::vector<std::uint8_t> m_stream;
};

} // namespace zudezir::firmware
