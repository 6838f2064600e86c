// Firmware files under random bytes. The fast code (block reader, bulk key
// stream, in-memory and file readers) is held against slow reference models
// written from the rules alone: the header rules item by item, the key
// register one shift at a time.
#include "FuzzEntries.h"
#include "FuzzSupport.h"

#include "firmware/FileInfos.h"
#include "firmware/FirmwareFile.h"
#include "firmware/Scramble.h"

#include <optional>
#include <vector>

namespace zudezir::fuzz {

using namespace zudezir::firmware;

namespace {

// --- Reference models ---------------------------------------------------

struct RefHeader
{
    QList<QByteArray> items;
    qsizetype offset = 0; // of the first record, when all ten items are there
    bool complete() const { return items.size() == HeaderItemCount; }
};

bool isDelimiter(char c)
{
    return c == ',' || c == '\r' || c == '\n';
}

// The header rules, read straight off the bytes.
RefHeader referenceHeader(const QByteArray &b)
{
    RefHeader h;
    const qsizetype n = b.size();
    qsizetype pos = 0;
    while (h.items.size() < HeaderItemCount && pos < n) {
        while (pos < n && (b[pos] == ' ' || b[pos] == '\t'))
            ++pos;
        QByteArray item;
        if (pos < n && b[pos] == '"') {
            const qsizetype close = b.indexOf('"', pos + 1);
            if (close < 0) {
                item = b.mid(pos + 1);
                pos = n;
            } else {
                item = b.mid(pos + 1, close - pos - 1);
                pos = close + 1;
                while (pos < n && !isDelimiter(b[pos]))
                    ++pos;
            }
        } else {
            const qsizetype start = pos;
            while (pos < n && !isDelimiter(b[pos]))
                ++pos;
            item = b.mid(start, pos - start);
        }
        if (pos < n) {
            const char c = b[pos++];
            if (c == '\r' && pos < n && b[pos] == '\n') ++pos;
        }
        h.items.append(item.left(MaxHeaderItemLength));
    }
    h.offset = pos;
    return h;
}

struct RefCheck
{
    bool ok = false;
    qint64 failing = -1;
    qint64 count = 0;
};

// The register for record n, advanced one step at a time. Kept once made:
// the fuzzer calls this for every record of every input.
const KeyRegister &keyForRecord(qsizetype n)
{
    static std::vector<KeyRegister> keys(1);
    while (qsizetype(keys.size()) <= n) {
        KeyRegister next = keys.back();
        next.advanceRecord();
        keys.push_back(next);
    }
    return keys[std::size_t(n)];
}

// Record by record, the first of them being record firstIndex of the file.
// Fewer than 13 bytes make one record filled up with zeros when mayBeShort.
RefCheck referenceRecords(const QByteArray &records, qsizetype firstIndex = 0,
                          bool mayBeShort = true)
{
    RefCheck check;
    const qsizetype whole = records.size() / qsizetype(RecordSize);
    if (whole == 0 && mayBeShort) {
        Record r{};
        std::copy(records.begin(), records.end(), r.begin());
        check.ok = checksumMatches(descramble(r, keyForRecord(firstIndex)));
        check.failing = check.ok ? -1 : firstIndex;
        check.count = check.ok ? firstIndex + 1 : firstIndex;
        return check;
    }
    for (qsizetype i = 0; i < whole; ++i) {
        Record r{};
        const char *p = records.constData() + i * qsizetype(RecordSize);
        std::copy(p, p + RecordSize, r.begin());
        if (!checksumMatches(descramble(r, keyForRecord(firstIndex + i)))) {
            check.failing = firstIndex + i;
            check.count = firstIndex + i;
            return check;
        }
    }
    check.ok = true;
    check.count = firstIndex + whole;
    return check;
}

QString describe(const FirmwareCheck &c)
{
    return QStringLiteral("ok=%1 error=%2 failing=%3 count=%4 reason=\"%5\"")
        .arg(c.ok)
        .arg(int(c.error))
        .arg(c.failingRecord)
        .arg(c.recordCount)
        .arg(c.reason);
}

QString compareCheck(const char *what, const FirmwareCheck &got, const RefCheck &want)
{
    const bool same =
        got.ok == want.ok &&
        (want.ok ? got.error == FirmwareError::None && got.recordCount == want.count
                 : got.error == FirmwareError::BadRecord && got.failingRecord == want.failing) &&
        got.reason.isEmpty() == got.ok;
    if (same) return {};
    return QStringLiteral("%1: got %2, reference says ok=%3 failing=%4 count=%5")
        .arg(QLatin1String(what), describe(got))
        .arg(want.ok)
        .arg(want.failing)
        .arg(want.count);
}

QString compareHeader(const char *what, const FirmwareHeader &got, const RefHeader &want)
{
    if (got.items != want.items)
        return QStringLiteral("%1: %2 items read, reference has %3 (or their text differs)")
            .arg(QLatin1String(what))
            .arg(got.items.size())
            .arg(want.items.size());
    if (want.complete()) {
        if (!got.ok() || got.recordsOffset != want.offset)
            return QStringLiteral("%1: complete header read with error %2 offset %3, want %4")
                .arg(QLatin1String(what))
                .arg(int(got.error))
                .arg(got.recordsOffset)
                .arg(want.offset);
    } else if (got.error != FirmwareError::HeaderTruncated || got.reason.isEmpty()) {
        return QStringLiteral("%1: short header reported as error %2")
            .arg(QLatin1String(what))
            .arg(int(got.error));
    }
    return {};
}

// The whole check of one byte string as a .fir file and as a .p32 file,
// in memory and on disk.
QString checkBytes(const QByteArray &bytes)
{
    const RefHeader refHeader = referenceHeader(bytes);
    const std::optional<RefCheck> refFir =
        refHeader.complete()
            ? std::optional<RefCheck>(referenceRecords(bytes.mid(refHeader.offset)))
            : std::nullopt;
    const RefCheck refPlain = referenceRecords(bytes);

    auto checkFir = [&](const char *what, const FirmwareCheck &got) -> QString {
        if (refFir) return compareCheck(what, got, *refFir);
        if (got.ok || got.error != FirmwareError::HeaderTruncated)
            return QStringLiteral("%1: short header, got %2")
                .arg(QLatin1String(what), describe(got));
        return {};
    };

    if (QString f = compareHeader("parseFirmwareHeader", parseFirmwareHeader(bytes), refHeader);
        !f.isEmpty())
        return f;
    if (QString f = compareCheck("verifyFirmwareData without header",
                                 verifyFirmwareData(bytes, false), refPlain);
        !f.isEmpty())
        return f;
    if (QString f = checkFir("verifyFirmwareData with header", verifyFirmwareData(bytes, true));
        !f.isEmpty())
        return f;

    const QString fir = scratchPath(QStringLiteral("input.fir"));
    const QString p32 = scratchPath(QStringLiteral("input.p32"));
    if (!writeWholeFile(fir, bytes) || !writeWholeFile(p32, bytes))
        return {}; // disk trouble: not ours
    const int freeFd = lowestFreeDescriptor();

    if (QString f = compareHeader("readFirmwareHeader", readFirmwareHeader(fir), refHeader);
        !f.isEmpty())
        return f;
    if (!readFirmwareHeader(p32).items.isEmpty() || !readFirmwareHeader(p32).ok())
        return QStringLiteral("readFirmwareHeader of a .p32 file found a header");
    if (QString f = checkFir("verifyFirmwareFile .fir", verifyFirmwareFile(fir)); !f.isEmpty())
        return f;
    if (QString f = compareCheck("verifyFirmwareFile .p32", verifyFirmwareFile(p32), refPlain);
        !f.isEmpty())
        return f;
    if (CheckFirmwareFile(p32) != refPlain.ok) return QStringLiteral("CheckFirmwareFile disagrees");

    // The information page shows the first five items as the header holds
    // them, with empty values for items that are missing or no longer than
    // their label.
    QByteArray page =
        "<BODY BGPROPERTIES=FIXED BACKGROUND='Rodar2.jpg'  "
        "oncontextmenu='return false;'>\r\n"
        "<DIV ALIGN='center'><FONT SIZE=+2><B>Firmware infos</B></FONT></DIV><BR>\r\n";
    for (int field = 0; field < HeaderFieldCount; ++field) {
        const std::string_view label = HeaderLabels[std::size_t(field)];
        const QByteArray item = refHeader.items.value(field);
        page += "<B>" + QByteArray(label.data(), qsizetype(label.size())) + "</B> ";
        if (item.size() > qsizetype(label.size())) page += item.mid(qsizetype(label.size()));
        page += "<BR>\r\n";
    }
    page += "</BODY>";
    if (buildFileInfosPage(fir) != page)
        return QStringLiteral("buildFileInfosPage differs from the header's items");

    if (lowestFreeDescriptor() != freeFd) return QStringLiteral("a firmware file was left open");
    return {};
}

// Records that pass, written with the one-step register: enough to fill
// the reader's first block but one record, so that the input's first record
// ends that block and the rest starts the next.
constexpr qsizetype LeadRecords = 5040;

const QByteArray &leadRecords()
{
    static const QByteArray lead = [] {
        QByteArray out;
        for (qsizetype i = 0; i < LeadRecords; ++i) {
            const std::uint8_t payload[PayloadSize] = {std::uint8_t(i), std::uint8_t(i >> 8), 0x5A};
            const Record stored = scramble(makePlainRecord(payload, PayloadSize), keyForRecord(i));
            out.append(reinterpret_cast<const char *>(stored.data()), qsizetype(RecordSize));
        }
        return out;
    }();
    return lead;
}

// The input behind a block's worth of good records (.p32) or behind a
// block's worth of header text (.fir): block boundaries inside records and
// inside header items, and the cap on an item's length.
QString checkLongFiles(const QByteArray &input)
{
    const QString p32 = scratchPath(QStringLiteral("long.p32"));
    if (!writeWholeFile(p32, leadRecords() + input)) return {};
    RefCheck want = referenceRecords(input, LeadRecords, false);
    if (QString f = compareCheck("verifyFirmwareFile long .p32", verifyFirmwareFile(p32), want);
        !f.isEmpty())
        return f;

    const QByteArray longFir = QByteArray(LeadRecords * qsizetype(RecordSize), 'A') + input;
    const QString fir = scratchPath(QStringLiteral("long.fir"));
    if (!writeWholeFile(fir, longFir)) return {};
    const RefHeader refHeader = referenceHeader(longFir);
    if (QString f =
            compareHeader("readFirmwareHeader long .fir", readFirmwareHeader(fir), refHeader);
        !f.isEmpty())
        return f;
    const FirmwareCheck got = verifyFirmwareFile(fir);
    if (refHeader.complete())
        return compareCheck("verifyFirmwareFile long .fir", got,
                            referenceRecords(longFir.mid(refHeader.offset)));
    if (got.ok || got.error != FirmwareError::HeaderTruncated)
        return QStringLiteral("verifyFirmwareFile long .fir: short header, got %1")
            .arg(describe(got));
    return {};
}

} // namespace

QString checkFirmware(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (QString f = checkBytes(bytes); !f.isEmpty()) return f;
    // The long files cost a block of disk writes and a block of header text
    // read byte by byte, several times: only for about one input in 32,
    // chosen by length, which mutations keep changing.
    if (size % 16 == 15 && (data[0] & 0x80)) return checkLongFiles(bytes);
    return {};
}

} // namespace zudezir::fuzz
