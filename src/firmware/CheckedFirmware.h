// What the check of a firmware file saw, kept so that the transfer sends
// exactly those bytes and nothing else, whatever happens to the file on disk
// in between.
//
// The check cuts the file, header included, into blocks of blockSize bytes
// at fixed offsets and keeps a cryptographic digest of each, with the size
// and the number of records it passed. The transfer reads one block at a
// time into memory, compares its digest before any record of it goes out,
// and sends the records from memory. A file that is cut short, grown,
// rewritten in place or replaced by another one is thus found before a
// record that was not checked reaches the printer, and the memory needed
// does not grow with the file: one block and one digest per block.
#pragma once

#include "firmware/FirmwareFile.h"
#include "firmware/Scramble.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <vector>

namespace zudezir::firmware {

class RegularFile;

struct CheckedFirmware
{
    // 64 KiB: 1024 digests for a 64 MiB file.
    static constexpr qint64 DefaultBlockSize = 64 * 1024;
    // A cryptographic digest: whoever may rewrite the file cannot make a
    // block that differs and keeps its digest. BLAKE2b is the fastest of
    // Qt's, about three times its SHA-256.
    static constexpr QCryptographicHash::Algorithm DigestAlgorithm =
        QCryptographicHash::Blake2b_256;
    static constexpr qsizetype DigestSize = 32;

    QString path;
    qint64 size = -1;         // bytes from the start to the end of the file
    qint64 recordsOffset = 0; // where the first record starts
    qint64 recordCount = 0;   // records the transfer sends, at least 1
    qint64 blockSize = DefaultBlockSize;
    QByteArray digests; // DigestSize bytes per block, in file order
    // SHA-256 of the whole file as checked: the name the shop's record gives
    // the file's content, which a file name alone cannot tell apart.
    QByteArray contentDigest;

    qint64 blockCount() const { return (size + blockSize - 1) / blockSize; }
};

// Digests of a byte stream cut into blocks of a fixed size, fed in pieces of
// any length.
class BlockDigester
{
public:
    explicit BlockDigester(qint64 blockSize);
    void add(const char *data, qint64 size);
    // The digests of all blocks, the last one possibly short.
    QByteArray finish();
    // SHA-256 of everything added (after finish()).
    QByteArray wholeDigest() const { return m_whole.result(); }
    qint64 total() const { return m_total; }

private:
    QCryptographicHash m_hash{CheckedFirmware::DigestAlgorithm};
    QCryptographicHash m_whole{QCryptographicHash::Sha256};
    qint64 m_blockSize;
    qint64 m_inBlock = 0;
    qint64 m_total = 0;
    QByteArray m_digests;
};

// Reads a firmware file for the transfer and hands out only bytes whose
// block matched the check. It holds one block in memory.
class CheckedReader
{
public:
    // file must be open; it stays the caller's.
    CheckedReader(RegularFile &file, const CheckedFirmware &checked);

    // Reads the whole file from its start and compares it with the check,
    // then goes back to the start. None, ReadFailed or Changed.
    FirmwareError confirmWhole();

    // Copies the next checked record into record (a file without a whole
    // record has one, filled up with zeros) and sets *got; *got is false
    // once all the checked records have been handed out. A block is read
    // and compared, and the end of the file confirmed after the last one,
    // before any record of that block is handed out. None, ReadFailed or
    // Changed; after an error nothing more is handed out.
    FirmwareError next(Record &record, bool *got);

    qint64 recordsHandedOut() const { return m_handedOut; }

private:
    FirmwareError loadBlock();
    FirmwareError confirmEnd();
    FirmwareError rewind();

    RegularFile &m_file;
    const CheckedFirmware &m_checked;
    std::vector<char> m_buffer; // the unsent end of the last block, then a block
    qint64 m_pos = 0;           // next byte to hand out in m_buffer
    qint64 m_end = 0;           // bytes in m_buffer
    qint64 m_nextBlock = 0;
    qint64 m_fileOffset = 0; // file offset of m_buffer[m_end]
    qint64 m_handedOut = 0;
    bool m_endConfirmed = false;
    bool m_failed = false;
};

} // namespace zudezir::firmware
