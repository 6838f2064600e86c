// Firmware files: the two layouts, the reading of the .fir header and the
// verification of the scrambled records.
//
// A .p32 file is nothing but 13-byte records. A .fir file starts with ten
// text items (the header), and its records follow the delimiter that ends
// the tenth item. The kind is told by the path alone, never by the content.
#pragma once

#include "firmware/Scramble.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <string_view>

namespace zudezir::firmware {

struct CheckedFirmware;
class RegularFile;

inline constexpr int HeaderItemCount = 10;
inline constexpr int HeaderFieldCount = 5;

// A header item keeps at most this much of its text; the rest of a longer
// item is read over and dropped, so a damaged header cannot eat the memory.
inline constexpr qsizetype MaxHeaderItemLength = 64 * 1024;

// Items 1 to 5 of a .fir header start with these labels. Readers drop as
// many characters as the label has, without looking at them.
inline constexpr std::array<std::string_view, HeaderFieldCount> HeaderLabels = {
    "Firmware Name:", "Firmware Revision:", "Release date:", "Firmware compatibility:",
    "Comments:"};
static_assert(HeaderLabels[0].size() == 14 && HeaderLabels[1].size() == 18 &&
              HeaderLabels[2].size() == 13 && HeaderLabels[3].size() == 23 &&
              HeaderLabels[4].size() == 9);

// True when the path's last four characters are exactly ".fir" (lower case).
bool isFirFile(const QString &path);

enum class FirmwareError {
    None,
    CannotOpen,      // missing, no permission, ...
    NotRegularFile,  // a folder, a device, a FIFO: refused without opening it
    ReadFailed,      // the file opened but a read failed
    HeaderTruncated, // a .fir file that ends before its tenth header item
    BadRecord,       // a record fails its checksum
    Changed,         // the file is no longer what its check saw
};

struct FirmwareHeader
{
    FirmwareError error = FirmwareError::None;
    QString reason; // why the header could not be read; empty without error
    // The header items in file order: ten for a complete .fir header, fewer
    // when it is cut short, none for a file without header. 8-bit text as
    // stored.
    QList<QByteArray> items;
    // Byte offset of the first record; meaningful only without error.
    qint64 recordsOffset = 0;

    bool ok() const { return error == FirmwareError::None; }
    // Header field 0..4 (items 1 to 5) with its label dropped; empty when the
    // item is missing or not longer than its label.
    QByteArray fieldValue(int field) const;
};

// Reads the header of the file at path: the ten items of a .fir file, or
// nothing for any other file (which is still opened, so that an unreadable
// file is reported). Used by the verification, the information page and
// the reflash, which starts sending at recordsOffset.
FirmwareHeader readFirmwareHeader(const QString &path);

// The same reading over bytes already in memory (the start of a .fir file).
FirmwareHeader parseFirmwareHeader(const QByteArray &bytes);

struct FirmwareCheck
{
    bool ok = false;
    FirmwareError error = FirmwareError::None;
    qint64 failingRecord = -1; // number of the first failing record, counted from 0
    qint64 recordCount = 0;    // records that passed
    QString reason;            // empty when ok
};

// Descrambles every whole record and checks its checksum. A file without a
// single whole record is checked as one record padded with zero bytes; the
// 0 to 12 bytes after the last whole record are not checked. The file is
// read once, front to back, and closed before returning.
FirmwareCheck verifyFirmwareFile(const QString &path);

// The same check over bytes in memory; hasHeader as for a .fir path.
FirmwareCheck verifyFirmwareData(const QByteArray &bytes, bool hasHeader);

// The same check, which also takes what the transfer needs to send exactly
// the checked bytes (see CheckedFirmware), in the same one reading of the
// file. *checked is filled when the check passes and emptied otherwise.
FirmwareCheck verifyForTransfer(const QString &path, CheckedFirmware *checked);
FirmwareCheck verifyForTransfer(const QString &path, CheckedFirmware *checked, qint64 blockSize);

// True when the file passes verifyFirmwareFile(); a file that cannot be read
// counts as failing.
bool CheckFirmwareFile(const QString &path);

} // namespace zudezir::firmware
