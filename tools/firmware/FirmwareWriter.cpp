/*
 * Produces the parts of a firmware file: a text header built item by item with quoting, and stored
 * records made by checksumming, XORing with key register entries and a table lookup.
 * RecordScrambler keeps its KeyStream between calls, so successive scramble calls continue the key
 * sequence. scrambledRecords uses a new scrambler on each call.
 */
#include "firmware/FirmwareWriter.h"

#include "firmware/FirmwareFile.h"

namespace zudezir::firmware {

namespace {

bool needsQuotes(const QByteArray &item)
{
    // Only a comma anywhere, or a blank or tab in first position, calls for quotes; blanks further
    // in do not.
    return item.contains(',') || item.startsWith(' ') || item.startsWith('\t');
}

} // namespace

QString buildFirHeader(const FirHeaderFields &fields, QByteArray *header)
{
    QList<QByteArray> items;
    const QByteArray values[HeaderFieldCount] = {fields.name, fields.revision, fields.date,
                                                 fields.compatibility, fields.comments};
    // The first HeaderFieldCount items join each label to its value; the reserved items follow as
    // they are, without a label.
    for (int i = 0; i < HeaderFieldCount; ++i) {
        const std::string_view label = HeaderLabels[static_cast<std::size_t>(i)];
        items.append(QByteArray(label.data(), static_cast<qsizetype>(label.size())) + values[i]);
    }
    for (const QByteArray &item : fields.reserved)
        items.append(item);

    QByteArray text;
    for (int i = 0; i < items.size(); ++i) {
        const QByteArray &item = items.at(i);
        // Every item is checked before anything is stored, so on error *header keeps its old
        // content; the reported item number counts from 1.
        if (item.contains('\r') || item.contains('\n') || item.contains('"'))
            return QStringLiteral("header item %1 holds a line break or a double quote").arg(i + 1);
        if (needsQuotes(item))
            text += '"' + item + '"';
        else
            text += item;
        text += "\r\n";
    }
    *header = text;
    return {};
}

void RecordScrambler::scramble(const std::uint8_t *payload, std::size_t count, std::uint8_t *out)
{
    // The keys for all count records are fetched in one call.
    const std::uint8_t *keys = m_keys.nextRecords(count);
    const std::uint8_t *swap = NibbleSwapTable.data();
    for (std::size_t n = 0; n < count; ++n) {
        const Record plain = makePlainRecord(payload, PayloadSize);
        for (std::size_t i = 0; i < RecordSize; ++i)
            out[i] = swap[static_cast<std::uint8_t>(plain[i] ^ keys[i])];
        payload += PayloadSize;
        out += RecordSize;
        // The key pointer moves by AdvancesPerRecord, not RecordSize, so each record's key window
        // starts that many entries after the previous one's.
        keys += AdvancesPerRecord;
    }
}

QByteArray scrambledRecords(const QByteArray &payload)
{
    // Rounded up: 23 payload bytes give 3 records, padded to 33 bytes and stored as 39. An empty
    // payload gives 0 records and an empty result.
    const auto count = static_cast<std::size_t>((payload.size() + PayloadSize - 1) / PayloadSize);
    QByteArray padded = payload;
    padded.resize(static_cast<qsizetype>(count * PayloadSize), '\0');
    QByteArray out(static_cast<qsizetype>(count * RecordSize), Qt::Uninitialized);
    RecordScrambler scrambler;
    scrambler.scramble(reinterpret_cast<const std::uint8_t *>(padded.constData()), count,
                       reinterpret_cast<std::uint8_t *>(out.data()));
    return out;
}

} // namespace zudezir::firmware
