// Making firmware files: the inverse of the verification. Used by the
// firmware writer tool and by the tests, which need valid files to start from.
#pragma once

#include "firmware/KeyStream.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zudezir::firmware {

struct FirHeaderFields
{
    QByteArray name = "Zudezir firmware";
    QByteArray revision = "1.00";
    QByteArray date = "01/01/2000";
    QByteArray compatibility = "all";
    QByteArray comments;
    // Items 6 to 10, which no reader interprets.
    std::array<QByteArray, 5> reserved = {"Reserved", "Reserved", "Reserved", "Reserved",
                                          "Reserved"};
};

// Builds a .fir header: ten lines ended by CR LF, lines 1 to 5 made of their
// label directly followed by the value. An item holding a comma, or starting
// with a blank, is written between double quotes so that it reads back whole.
// Returns an error text, and leaves *header alone, when a value holds a CR,
// an LF or a double quote, which no item can carry.
QString buildFirHeader(const FirHeaderFields &fields, QByteArray *header);

// Turns payload into stored records, keeping the key register's position
// from one call to the next so that a file can be written block by block.
class RecordScrambler
{
public:
    // Makes `count` records from count * 11 payload bytes: appends the
    // checksum, XORs each byte with its register entry, swaps its halves.
    // `out` receives count * 13 bytes.
    void scramble(const std::uint8_t *payload, std::size_t count, std::uint8_t *out);

private:
    KeyStream m_keys;
};

// The stored records for a payload: 11 bytes a record, the last one filled
// up with zeros. An empty payload gives no records.
QByteArray scrambledRecords(const QByteArray &payload);

} // namespace zudezir::firmware
