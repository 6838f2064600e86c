#include "firmware/CheckedFirmware.h"

#include "firmware/RegularFile.h"

#include <algorithm>
#include <cstring>

namespace zudezir::firmware {

namespace {

constexpr qint64 RecordBytes = static_cast<qint64>(RecordSize);

} // namespace

BlockDigester::BlockDigester(qint64 blockSize) : m_blockSize(blockSize) {}

void BlockDigester::add(const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 take = std::min(size, m_blockSize - m_inBlock);
        m_hash.addData(QByteArrayView(data, take));
        m_whole.addData(QByteArrayView(data, take));
        m_inBlock += take;
        m_total += take;
        data += take;
        size -= take;
        if (m_inBlock == m_blockSize) {
            m_digests += m_hash.result();
            m_hash.reset();
            m_inBlock = 0;
        }
    }
}

QByteArray BlockDigester::finish()
{
    if (m_inBlock > 0) {
        m_digests += m_hash.result();
        m_hash.reset();
        m_inBlock = 0;
    }
    return m_digests;
}

CheckedReader::CheckedReader(RegularFile &file, const CheckedFirmware &checked)
    : m_file(file), m_checked(checked),
      m_buffer(static_cast<std::size_t>(std::max<qint64>(checked.blockSize, 1) + RecordBytes))
{}

FirmwareError CheckedReader::rewind()
{
    m_pos = m_end = 0;
    m_nextBlock = 0;
    m_fileOffset = 0;
    m_endConfirmed = false;
    return m_file.rewind() ? FirmwareError::None : FirmwareError::ReadFailed;
}

FirmwareError CheckedReader::confirmWhole()
{
    if (m_failed) return FirmwareError::Changed;
    FirmwareError error = rewind();
    while (error == FirmwareError::None && m_nextBlock < m_checked.blockCount()) {
        m_pos = m_end; // nothing is kept: this pass hands out nothing
        error = loadBlock();
    }
    if (error == FirmwareError::None) error = confirmEnd();
    if (error == FirmwareError::None) error = rewind();
    if (error != FirmwareError::None) m_failed = true;
    return error;
}

FirmwareError CheckedReader::next(Record &record, bool *got)
{
    *got = false;
    if (m_failed) return FirmwareError::Changed;
    if (m_handedOut >= m_checked.recordCount) return FirmwareError::None;

    FirmwareError error = FirmwareError::None;
    const qint64 blocks = m_checked.blockCount();
    for (;;) {
        // The header is read and compared like the rest, but never handed out.
        const qint64 at = m_fileOffset - (m_end - m_pos); // file offset of m_pos
        if (at < m_checked.recordsOffset)
            m_pos += std::min(m_checked.recordsOffset - at, m_end - m_pos);
        const bool inHeader = m_fileOffset - (m_end - m_pos) < m_checked.recordsOffset;
        if (!inHeader && m_end - m_pos >= RecordBytes) break;
        if (m_nextBlock >= blocks) {
            if (!m_endConfirmed) error = confirmEnd();
            break;
        }
        if (error = loadBlock(); error != FirmwareError::None) break;
    }
    if (error == FirmwareError::None) {
        const qint64 available = std::min(m_end - m_pos, RecordBytes);
        // Only a file without a single whole record may come up short: its
        // one record is filled up with zeros, as the check counted it.
        if (available < RecordBytes && !(m_checked.recordCount == 1 && m_handedOut == 0))
            error = FirmwareError::Changed;
        if (error == FirmwareError::None) {
            record.fill(0);
            std::memcpy(record.data(), m_buffer.data() + m_pos,
                        static_cast<std::size_t>(available));
            m_pos += available;
            ++m_handedOut;
            *got = true;
            return FirmwareError::None;
        }
    }
    m_failed = true;
    return error;
}

FirmwareError CheckedReader::loadBlock()
{
    const qint64 blockSize = m_checked.blockSize;
    const qint64 index = m_nextBlock;
    const qint64 length = std::min(blockSize, m_checked.size - index * blockSize);
    if (m_checked.digests.size() != m_checked.blockCount() * CheckedFirmware::DigestSize)
        return FirmwareError::Changed;

    // Less than a record is kept from the block before; it moves to the front.
    const qint64 kept = m_end - m_pos;
    if (kept > 0 && m_pos > 0)
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, static_cast<std::size_t>(kept));
    m_pos = 0;
    m_end = kept;

    char *block = m_buffer.data() + m_end;
    const qint64 got = m_file.read(block, length);
    if (got < 0) return FirmwareError::ReadFailed;
    if (got < length) return FirmwareError::Changed;
    // A file cut short or grown since the check is told by its length at
    // once, not only when the reading reaches its end.
    if (m_file.size() != m_checked.size) return FirmwareError::Changed;
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(block, length), CheckedFirmware::DigestAlgorithm);
    const QByteArrayView expected(m_checked.digests.constData() +
                                      index * CheckedFirmware::DigestSize,
                                  CheckedFirmware::DigestSize);
    if (QByteArrayView(digest) != expected) return FirmwareError::Changed;

    ++m_nextBlock;
    m_fileOffset += length;
    m_end += length;
    // After the last block the file must end where it ended at the check.
    if (m_nextBlock == m_checked.blockCount()) return confirmEnd();
    return FirmwareError::None;
}

FirmwareError CheckedReader::confirmEnd()
{
    char extra = 0;
    const qint64 got = m_file.read(&extra, 1);
    if (got < 0) return FirmwareError::ReadFailed;
    if (got > 0) return FirmwareError::Changed;
    m_endConfirmed = true;
    return FirmwareError::None;
}

} // namespace zudezir::firmware
