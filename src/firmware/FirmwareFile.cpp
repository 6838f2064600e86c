#include "firmware/FirmwareFile.h"

#include "firmware/CheckedFirmware.h"
#include "firmware/KeyStream.h"
#include "firmware/RegularFile.h"

#include <cstring>
#include <vector>

namespace zudezir::firmware {

namespace {

// One pass over a file (or over bytes in memory) through a single buffer:
// byte by byte for the header, then whole blocks of records.
class ByteReader
{
public:
    // A multiple of the record size, so that every full block holds whole
    // records only.
    static constexpr std::size_t Capacity = RecordSize * 5041; // 65533 bytes

    // With a digester, every byte read from the file goes through it too.
    explicit ByteReader(RegularFile *file, BlockDigester *digester = nullptr)
        : m_file(file), m_digester(digester), m_buffer(Capacity)
    {
        m_data = m_buffer.data();
    }
    explicit ByteReader(const QByteArray &bytes)
        : m_data(reinterpret_cast<const std::uint8_t *>(bytes.constData())),
          m_end(static_cast<std::size_t>(bytes.size()))
    {}

    int peek()
    {
        if (m_pos == m_end && !refill()) return -1;
        return m_data[m_pos];
    }
    int get()
    {
        if (m_pos == m_end && !refill()) return -1;
        ++m_consumed;
        return m_data[m_pos++];
    }

    // Keeps the unconsumed bytes, moved to the front of the buffer, and
    // reads on until the buffer is full or the file ends. Returns how many
    // bytes are now at data().
    std::size_t fill()
    {
        if (!m_file) return m_end - m_pos;
        const std::size_t kept = m_end - m_pos;
        if (kept && m_pos) std::memmove(m_buffer.data(), m_buffer.data() + m_pos, kept);
        m_pos = 0;
        m_end = kept;
        if (!m_atEnd && m_end < Capacity) {
            const qint64 n = m_file->read(reinterpret_cast<char *>(m_buffer.data() + m_end),
                                          static_cast<qint64>(Capacity - m_end));
            if (n < 0) {
                m_failed = true;
            } else {
                if (m_digester)
                    m_digester->add(reinterpret_cast<const char *>(m_buffer.data() + m_end), n);
                m_end += static_cast<std::size_t>(n);
            }
            if (m_end < Capacity) m_atEnd = true;
        }
        return m_end - m_pos;
    }
    const std::uint8_t *data() const { return m_data + m_pos; }
    void consume(std::size_t n)
    {
        m_pos += n;
        m_consumed += static_cast<qint64>(n);
    }

    qint64 consumed() const { return m_consumed; }
    bool failed() const { return m_failed; }

private:
    bool refill()
    {
        if (!m_file || m_atEnd) return false;
        fill();
        return m_pos < m_end;
    }

    RegularFile *m_file = nullptr;
    BlockDigester *m_digester = nullptr;
    std::vector<std::uint8_t> m_buffer;
    const std::uint8_t *m_data = nullptr;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    qint64 m_consumed = 0;
    bool m_atEnd = false;
    bool m_failed = false;
};

bool isItemEnd(int c)
{
    return c == ',' || c == '\r' || c == '\n';
}

// Reads one header item at the reader's position. Returns false, with no
// item, when the file has ended before the item.
//
// The rules of the header text:
//  - Blanks (spaces and tabs) in front of an item are skipped.
//  - An item that opens with a double quote runs to the next double quote;
//    commas and line ends between the quotes belong to the item. Anything
//    between the closing quote and the next delimiter is dropped. A quote
//    that is never closed takes the rest of the file.
//  - Any other item runs up to the next comma or line end, or to the end of
//    the file. Blanks at its end, and quotes inside it, are kept.
//  - The delimiter that ends the item is consumed: a comma, or a line end.
//    A line end is CR LF, taken as one; a lone CR or a lone LF also ends a
//    line, so that a header saved with other line ends still reads as lines.
//  - An empty line yields an empty item.
//  - The file ending right where an item should start means the item is
//    missing; blanks followed by the end of the file make an empty item.
//  - Item text beyond MaxHeaderItemLength is read over but not kept.
bool readItem(ByteReader &reader, QByteArray *item)
{
    item->clear();
    int c = reader.peek();
    if (c < 0) return false;
    while (c == ' ' || c == '\t') {
        reader.get();
        c = reader.peek();
    }

    const auto keep = [item](int ch) {
        if (item->size() < MaxHeaderItemLength) item->append(static_cast<char>(ch));
    };
    if (c == '"') {
        reader.get();
        while ((c = reader.get()) >= 0 && c != '"')
            keep(c);
        if (c < 0) return true;
        while ((c = reader.peek()) >= 0 && !isItemEnd(c))
            reader.get();
    } else {
        while ((c = reader.peek()) >= 0 && !isItemEnd(c)) {
            keep(c);
            reader.get();
        }
    }

    c = reader.get();
    if (c == '\r' && reader.peek() == '\n') reader.get();
    return true;
}

// Opens path for reading; when it cannot, says why in the result that the
// caller hands back (a header or a check: both carry an error and a reason).
template <typename Result>
bool openForReading(RegularFile &file, const QString &path, Result *failed)
{
    const RegularFile::OpenResult opened = file.open(path);
    if (opened == RegularFile::OpenResult::Opened) return true;
    if (opened == RegularFile::OpenResult::NotRegularFile) {
        failed->error = FirmwareError::NotRegularFile;
        failed->reason = QStringLiteral("not a regular file");
    } else {
        failed->error = FirmwareError::CannotOpen;
        failed->reason = QStringLiteral("cannot open: ") + file.errorString();
    }
    return false;
}

QString readFailureReason(const RegularFile *file)
{
    return QStringLiteral("read error: ") +
           (file ? file->errorString() : QStringLiteral("unknown"));
}

// Reads the ten header items from the reader's position.
FirmwareHeader readHeaderItems(ByteReader &reader, const RegularFile *file)
{
    FirmwareHeader header;
    QByteArray item;
    while (header.items.size() < HeaderItemCount && readItem(reader, &item))
        header.items.append(item);
    if (reader.failed()) {
        header.error = FirmwareError::ReadFailed;
        header.reason = readFailureReason(file);
    } else if (header.items.size() < HeaderItemCount) {
        header.error = FirmwareError::HeaderTruncated;
        header.reason = QStringLiteral("header ends before its tenth item");
    } else {
        header.recordsOffset = reader.consumed();
    }
    return header;
}

// The hot loop: checks `count` whole records against their keys (record i
// uses keys[29 i .. 29 i + 12]). Returns the index of the first failing
// record, or count when all pass.
std::size_t firstFailingRecord(const std::uint8_t *records, const std::uint8_t *keys,
                               std::size_t count)
{
    const std::uint8_t *swap = NibbleSwapTable.data();
    for (std::size_t n = 0; n < count; ++n, records += RecordSize, keys += AdvancesPerRecord) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < PayloadSize; ++i)
            sum += static_cast<std::uint8_t>(swap[records[i]] ^ keys[i]);
        const unsigned high = static_cast<std::uint8_t>(swap[records[11]] ^ keys[11]);
        const unsigned low = static_cast<std::uint8_t>(swap[records[12]] ^ keys[12]);
        if (((high << 8) | low) != sum) return n;
    }
    return count;
}

FirmwareCheck failedCheck(FirmwareError error, const QString &reason)
{
    FirmwareCheck check;
    check.error = error;
    check.reason = reason;
    return check;
}

// Reads and tests the records to the end of the file.
FirmwareCheck verifyRecords(ByteReader &reader, const RegularFile *file)
{
    KeyStream keys;
    FirmwareCheck check;
    for (;;) {
        const std::size_t available = reader.fill();
        if (reader.failed()) return failedCheck(FirmwareError::ReadFailed, readFailureReason(file));

        std::size_t count = available / RecordSize;
        const std::uint8_t *records = reader.data();
        Record padded{};
        if (count == 0) {
            if (check.recordCount > 0) break; // 0 to 12 bytes left over: never checked
            // Not even one whole record: the missing bytes count as zeros.
            std::memcpy(padded.data(), records, available);
            records = padded.data();
            count = 1;
        }

        const std::size_t bad = firstFailingRecord(records, keys.nextRecords(count), count);
        if (bad < count) {
            check.error = FirmwareError::BadRecord;
            check.failingRecord = check.recordCount + static_cast<qint64>(bad);
            check.reason = QStringLiteral("record %1 fails its checksum").arg(check.failingRecord);
            return check;
        }
        check.recordCount += static_cast<qint64>(count);
        if (records == padded.data()) break;
        reader.consume(count * RecordSize);
    }
    check.ok = true;
    return check;
}

FirmwareCheck verify(ByteReader &reader, const RegularFile *file, bool hasHeader,
                     qint64 *recordsOffset = nullptr)
{
    if (hasHeader) {
        const FirmwareHeader header = readHeaderItems(reader, file);
        if (!header.ok()) return failedCheck(header.error, header.reason);
        if (recordsOffset) *recordsOffset = header.recordsOffset;
    }
    return verifyRecords(reader, file);
}

// One reading of the open file for the transfer: the records tested and
// the digests of its blocks.
FirmwareCheck readForTransfer(RegularFile &file, const QString &path, qint64 blockSize,
                              CheckedFirmware *checked)
{
    *checked = CheckedFirmware();
    BlockDigester digester(blockSize);
    ByteReader reader(&file, &digester);
    qint64 recordsOffset = 0;
    const FirmwareCheck check = verify(reader, &file, isFirFile(path), &recordsOffset);
    if (!check.ok) return check;
    checked->path = path;
    checked->size = digester.total();
    checked->recordsOffset = recordsOffset;
    checked->recordCount = check.recordCount;
    checked->blockSize = blockSize;
    checked->digests = digester.finish();
    return check;
}

} // namespace

bool isFirFile(const QString &path)
{
    return path.endsWith(QLatin1String(".fir"), Qt::CaseSensitive);
}

QByteArray FirmwareHeader::fieldValue(int field) const
{
    if (field < 0 || field >= HeaderFieldCount || field >= items.size()) return {};
    const auto prefix =
        static_cast<qsizetype>(HeaderLabels[static_cast<std::size_t>(field)].size());
    const QByteArray &item = items.at(field);
    return item.size() > prefix ? item.mid(prefix) : QByteArray();
}

FirmwareHeader readFirmwareHeader(const QString &path)
{
    RegularFile file;
    if (FirmwareHeader failed; !openForReading(file, path, &failed)) return failed;
    if (!isFirFile(path)) return {};
    ByteReader reader(&file);
    return readHeaderItems(reader, &file);
}

FirmwareHeader parseFirmwareHeader(const QByteArray &bytes)
{
    ByteReader reader(bytes);
    return readHeaderItems(reader, nullptr);
}

FirmwareCheck verifyFirmwareFile(const QString &path)
{
    RegularFile file;
    if (FirmwareCheck failed; !openForReading(file, path, &failed)) return failed;
    ByteReader reader(&file);
    return verify(reader, &file, isFirFile(path));
}

FirmwareCheck verifyFirmwareData(const QByteArray &bytes, bool hasHeader)
{
    ByteReader reader(bytes);
    return verify(reader, nullptr, hasHeader);
}

FirmwareCheck verifyForTransfer(const QString &path, CheckedFirmware *checked)
{
    return verifyForTransfer(path, checked, CheckedFirmware::DefaultBlockSize);
}

FirmwareCheck verifyForTransfer(const QString &path, CheckedFirmware *checked, qint64 blockSize)
{
    *checked = CheckedFirmware();
    RegularFile file;
    if (FirmwareCheck failed; !openForReading(file, path, &failed)) return failed;
    return readForTransfer(file, path, blockSize, checked);
}

bool CheckFirmwareFile(const QString &path)
{
    return verifyFirmwareFile(path).ok;
}

} // namespace zudezir::firmware
