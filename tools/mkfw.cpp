// zudezir-mkfw: writes a firmware file (.p32, or .fir with its ten-line
// header) from a payload, by the inverse of the verification: a checksum is
// added to every 11 payload bytes, each byte is XORed with its key register
// entry and its halves are swapped, and the register moves on 29 steps per
// record. The output is written block by block, so any size is fine.
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

using namespace zudezir::firmware;

namespace {

// Records per block written; about 64 KiB of output.
constexpr std::size_t BlockRecords = 5041;

// A small, fast generator with a fixed sequence per seed (splitmix64).
class Random
{
public:
    // The seed is the starting state as given; equal seeds yield equal sequences.
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        // The state is advanced before mixing and wraps modulo 2^64, since it is unsigned.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Bytes are taken low byte first from each 64-bit value. A fill of n bytes uses ceil(n / 8)
    // values: 13 bytes use two, and the upper three bytes of the second are dropped.
    void fill(std::uint8_t *out, std::size_t n)
    {
        while (n >= 8) {
            const quint64 v = next();
            for (int i = 0; i < 8; ++i)
                out[i] = static_cast<std::uint8_t>(v >> (8 * i));
            out += 8;
            n -= 8;
        }
        // A tail shorter than 8 still consumes a whole value, so the later sequence depends on how
        // the bytes were split into fill calls.
        if (n) {
            const quint64 v = next();
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

private:
    quint64 m_state;
};

// Prints the message prefixed with the tool name on standard error and returns the exit status 1
// for main to return.
int fail(const QString &message)
{
    std::fprintf(stderr, "zudezir-mkfw: %s\n", qPrintable(message));
    return 1;
}

// Parses an option as a count in the range 0 to max; nullopt on bad text or out of range.
std::optional<qint64> number(const QCommandLineParser &parser, const QString &name, qint64 max)
{
    bool ok = false;
    // Base 0 takes C-style prefixes: "0x41" reads as 65, and a leading 0 means octal.
    const qint64 value = parser.value(name).toLongLong(&ok, 0);
    // "--fill 256" gives nullopt, as does an option that is set to an empty value.
    if (!ok || value < 0 || value > max) return std::nullopt;
    return value;
}

QString cannotWrite(const QFile &out)
{
    return QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
}

void setUpParser(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Writes a firmware file that passes verification, or one damaged on purpose.\n"
        "The kind follows the output name: a name ending in \".fir\" gets the ten-line\n"
        "header (each line ended by CR LF; lines 1 to 5 are a label such as\n"
        "\"Firmware Name:\" directly followed by the value), any other name gets\n"
        "records only. Every 11 payload bytes make one 13-byte record; a payload\n"
        "whose length is not a multiple of 11 has its last record filled up with\n"
        "zeros. Records are numbered from 0.\n"
        "Exactly one of --payload, --random and --records chooses the payload."));
    parser.addHelpOption();
    // Options with a fourth entry carry a default (seed 1, fill 0, corrupt-byte 0), so number()
    // sees a value for them even when they are not given.
    const QList<QCommandLineOption> options = {
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Output file (required); \".fir\" at its end means with header."),
         QStringLiteral("OUT")},
        {QStringLiteral("payload"), QStringLiteral("Take the payload from FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("random"), QStringLiteral("N records of pseudo-random payload."),
         QStringLiteral("N")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed for --random and --trailing (default 1); equal seeds give "
                        "equal files."),
         QStringLiteral("S"), QStringLiteral("1")},
        {QStringLiteral("records"),
         QStringLiteral("N records whose payload bytes are all BYTE (see --fill)."),
         QStringLiteral("N")},
        {QStringLiteral("fill"), QStringLiteral("Payload byte for --records (default 0)."),
         QStringLiteral("BYTE"), QStringLiteral("0")},
        {QStringLiteral("name"), QStringLiteral("Header item 1, after \"Firmware Name:\"."),
         QStringLiteral("TEXT")},
        {QStringLiteral("revision"), QStringLiteral("Header item 2, after \"Firmware Revision:\"."),
         QStringLiteral("TEXT")},
        {QStringLiteral("date"), QStringLiteral("Header item 3, after \"Release date:\"."),
         QStringLiteral("TEXT")},
        {QStringLiteral("compat"),
         QStringLiteral("Header item 4, after \"Firmware compatibility:\"."),
         QStringLiteral("TEXT")},
        {QStringLiteral("comments"), QStringLiteral("Header item 5, after \"Comments:\"."),
         QStringLiteral("TEXT")},
        {QStringLiteral("item6"), QStringLiteral("Header item 6 (default \"Reserved\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("item7"), QStringLiteral("Header item 7 (default \"Reserved\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("item8"), QStringLiteral("Header item 8 (default \"Reserved\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("item9"), QStringLiteral("Header item 9 (default \"Reserved\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("item10"), QStringLiteral("Header item 10 (default \"Reserved\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("trailing"),
         QStringLiteral("Append K pseudo-random bytes after the last record (0 to 12 are "
                        "never checked nor sent; more make extra, most likely bad, records)."),
         QStringLiteral("K")},
        {QStringLiteral("corrupt-record"),
         QStringLiteral("Damage record N: one of its stored bytes is inverted, so it fails "
                        "its checksum."),
         QStringLiteral("N")},
        {QStringLiteral("corrupt-byte"),
         QStringLiteral("Which byte (0 to 12) of the record --corrupt-record damages "
                        "(default 0)."),
         QStringLiteral("I"), QStringLiteral("0")},
    };
    parser.addOptions(options);
}

// Counts of records and bytes are capped far above any real file, so that
// the arithmetic on them cannot overflow.
constexpr qint64 MaxCount = qint64(1) << 40;

// One stored byte inverted, so that its record fails its checksum.
struct Damage
{
    // Stays -1 unless --corrupt-record is given; main rejects a record number at or beyond the
    // record count.
    qint64 record = -1; // none when negative
    // Byte index within a 13-byte record, already limited to 0..RecordSize - 1 by parseOptions.
    std::size_t byte = 0;

    // Damages the block of `count` stored records that starts at record `first`.
    void apply(qint64 first, std::size_t count, std::uint8_t *stored) const
    {
        // Only the block that holds the record is touched: with blocks of 5041 records, record
        // 5042 falls in the block starting at 5041, at offset 1 * RecordSize + byte.
        if (record >= first && record < first + qint64(count))
            stored[std::size_t(record - first) * RecordSize + byte] ^= 0xFF;
    }
};

enum class Source { Payload, Random, Fill };

// Where the payload comes from, and how many records it makes.
struct Payload
{
    // Overwritten by choosePayload; the default is not relied on.
    Source source = Source::Fill;
    qint64 recordCount = 0;
    std::uint8_t fill = 0;
    // Opened by choosePayload and read sequentially, one block per read call.
    QFile file;

    // Fills `bytes` bytes of the next block; a payload file that runs out is
    // made up with zeros.
    QString read(Random &random, std::uint8_t *out, std::size_t bytes)
    {
        switch (source) {
        case Source::Payload: {
            // Zeroed first, so a file that ends inside this block leaves zeros after its last
            // byte, matching the padding of the last record.
            std::fill(out, out + bytes, std::uint8_t(0));
            qint64 got = 0;
            // QFile::read may return fewer bytes than asked; the loop keeps reading until the
            // block is full or read returns 0 at end of file.
            while (got < qint64(bytes)) {
                const qint64 n =
                    file.read(reinterpret_cast<char *>(out) + got, qint64(bytes) - got);
                if (n < 0)
                    return QStringLiteral("cannot read %1: %2")
                        .arg(file.fileName(), file.errorString());
                if (n == 0) break;
                got += n;
            }
            break;
        }
        case Source::Random:
            random.fill(out, bytes);
            break;
        // Every payload byte of every record is the same --fill value.
        case Source::Fill:
            std::fill(out, out + bytes, fill);
            break;
        }
        return {};
    }
};

struct Options
{
    QString outPath;
    // A seed of up to 2^63 - 1, reinterpreted as unsigned.
    quint64 seed = 1;
    std::uint8_t fill = 0;
    // 0 when --trailing is not given, so writeTrailing draws nothing from the generator.
    qint64 trailing = 0;
    Damage damage;
};

// Reads and checks every option but the payload's count or file (see
// choosePayload) and the header's texts. Returns an error text.
QString parseOptions(const QCommandLineParser &parser, Options *options)
{
    // The tool takes no positional arguments; only the first unexpected one is named.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"")
            .arg(parser.positionalArguments().constFirst());
    options->outPath = parser.value(QStringLiteral("o"));
    if (options->outPath.isEmpty()) return QStringLiteral("no output file given (-o OUT)");

    // choosePayload relies on this check: it takes --records whenever neither --payload nor
    // --random is set.
    const int sources = int(parser.isSet(QStringLiteral("payload"))) +
                        int(parser.isSet(QStringLiteral("random"))) +
                        int(parser.isSet(QStringLiteral("records")));
    if (sources != 1)
        return QStringLiteral("give exactly one of --payload, --random and --records");

    const auto seed = number(parser, QStringLiteral("seed"), std::numeric_limits<qint64>::max());
    const auto fill = number(parser, QStringLiteral("fill"), 255);
    // The damaged byte must lie inside a stored record, so its upper bound is RecordSize - 1.
    const auto corruptByte = number(parser, QStringLiteral("corrupt-byte"), RecordSize - 1);
    if (!seed || !fill || !corruptByte)
        return QStringLiteral("--seed, --fill or --corrupt-byte is out of range");
    options->seed = static_cast<quint64>(*seed);
    options->fill = static_cast<std::uint8_t>(*fill);
    options->damage.byte = std::size_t(*corruptByte);

    // Only parsed when set, because this option has no default value.
    if (parser.isSet(QStringLiteral("trailing"))) {
        const auto k = number(parser, QStringLiteral("trailing"), MaxCount);
        if (!k) return QStringLiteral("--trailing needs a count of bytes");
        options->trailing = *k;
    }
    if (parser.isSet(QStringLiteral("corrupt-record"))) {
        const auto n = number(parser, QStringLiteral("corrupt-record"), MaxCount);
        if (!n) return QStringLiteral("--corrupt-record needs a record number");
        options->damage.record = *n;
    }
    return {};
}

// Chooses the payload (opening a payload file) and counts its records.
// Returns an error text.
QString choosePayload(const QCommandLineParser &parser, const Options &options, Payload *payload)
{
    payload->fill = options.fill;
    if (parser.isSet(QStringLiteral("payload"))) {
        payload->source = Source::Payload;
        payload->file.setFileName(parser.value(QStringLiteral("payload")));
        if (!payload->file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot open %1: %2")
                .arg(payload->file.fileName(), payload->file.errorString());
        // The record count comes from the size at open time: 23 bytes give (23 + 10) / 11 = 3
        // records, and an empty file gives none.
        const qint64 size = payload->file.size();
        payload->recordCount = (size + qint64(PayloadSize) - 1) / qint64(PayloadSize);
        return {};
    }
    // The count option's name is kept for the error text, such as "--random needs a count of
    // records".
    const QString name = parser.isSet(QStringLiteral("random")) ? QStringLiteral("random")
                                                                : QStringLiteral("records");
    payload->source = name == QLatin1String("random") ? Source::Random : Source::Fill;
    const auto n = number(parser, name, MaxCount);
    if (!n) return QStringLiteral("--%1 needs a count of records").arg(name);
    payload->recordCount = *n;
    return {};
}

// The .fir header from the header options. Returns an error text.
QString headerFromOptions(const QCommandLineParser &parser, QByteArray *header)
{
    FirHeaderFields fields;
    // Only options that are set replace a field; the others keep the FirHeaderFields defaults.
    // Values are converted to 8-bit text with the local encoding.
    const auto setField = [&parser](const char *option, QByteArray *field) {
        if (parser.isSet(QLatin1String(option)))
            *field = parser.value(QLatin1String(option)).toLocal8Bit();
    };
    setField("name", &fields.name);
    setField("revision", &fields.revision);
    setField("date", &fields.date);
    setField("compat", &fields.compatibility);
    setField("comments", &fields.comments);
    setField("item6", &fields.reserved[0]);
    setField("item7", &fields.reserved[1]);
    setField("item8", &fields.reserved[2]);
    setField("item9", &fields.reserved[3]);
    setField("item10", &fields.reserved[4]);
    // Quoting and the check for CR, LF and double quotes happen in buildFirHeader, whose error
    // text is passed on unchanged.
    return buildFirHeader(fields, header);
}

bool writeAll(QFile &out, const void *data, qint64 size)
{
    // A short write counts as a failure just like an error.
    return out.write(static_cast<const char *>(data), size) == size;
}

// The records, scrambled block by block, with the damage applied.
QString writeRecords(QFile &out, Payload &payload, const Damage &damage, Random &random)
{
    // One scrambler for the whole file, so the key register carries on from block to block instead
    // of restarting.
    RecordScrambler scrambler;
    // Buffers are sized for a full block; a shorter last block uses only their start.
    std::vector<std::uint8_t> plain(BlockRecords * PayloadSize);
    std::vector<std::uint8_t> stored(BlockRecords * RecordSize);
    for (qint64 first = 0; first < payload.recordCount;) {
        // With 12000 records the blocks hold 5041, 5041 and 1918 records.
        const auto count = static_cast<std::size_t>(
            qMin<qint64>(qint64(BlockRecords), payload.recordCount - first));
        const QString error = payload.read(random, plain.data(), count * PayloadSize);
        if (!error.isEmpty()) return error;
        scrambler.scramble(plain.data(), count, stored.data());
        // The damage is applied after scrambling, so it inverts a byte as stored in the file, not
        // a payload byte.
        damage.apply(first, count, stored.data());
        if (!writeAll(out, stored.data(), qint64(count * RecordSize))) return cannotWrite(out);
        first += qint64(count);
    }
    return {};
}

// `count` bytes from the generator after the records, 64 KiB at a time.
QString writeTrailing(QFile &out, qint64 count, Random &random)
{
    // Trailing bytes continue the same generator, after any random payload.
    std::vector<std::uint8_t> tail(64 * 1024);
    for (qint64 left = count; left > 0;) {
        const auto n = static_cast<std::size_t>(qMin<qint64>(left, qint64(tail.size())));
        random.fill(tail.data(), n);
        if (!writeAll(out, tail.data(), qint64(n))) return cannotWrite(out);
        left -= qint64(n);
    }
    return {};
}

// Writes the whole file: header, records, trailing bytes. The generator is
// shared by the random payload and the trailing bytes, in that order, so
// that one seed gives one file. Returns an error text.
QString writeFirmware(const Options &options, const QByteArray &header, Payload &payload)
{
    // An existing file is truncated. An error after this point returns with whatever was written
    // so far left in the file.
    QFile out(options.outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot create %1: %2").arg(options.outPath, out.errorString());
    // The header is empty for a name isFirFile does not accept, so such a file holds records only.
    if (!header.isEmpty() && !writeAll(out, header.constData(), header.size()))
        return cannotWrite(out);

    // Created after the header is written and shared by writeRecords and writeTrailing in that
    // order, so a seed fixes both the random payload and the trailing bytes.
    Random random(options.seed);
    QString error = writeRecords(out, payload, options.damage, random);
    // The trailing bytes are only written when the records were written without error.
    if (error.isEmpty()) error = writeTrailing(out, options.trailing, random);
    if (!error.isEmpty()) return error;

    // The file is closed even when flush fails; either a failed flush or an error left on the
    // device after close reports the file as not written.
    const bool flushed = out.flush();
    out.close();
    if (!flushed || out.error() != QFileDevice::NoError) return cannotWrite(out);
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zudezir-mkfw"));

    QCommandLineParser parser;
    setUpParser(parser);
    // process() handles --help and unknown options itself and ends the program there.
    parser.process(app);

    Options options;
    // Options are checked before any payload file is opened or any output is created.
    if (const QString error = parseOptions(parser, &options); !error.isEmpty()) return fail(error);
    Payload payload;
    if (const QString error = choosePayload(parser, options, &payload); !error.isEmpty())
        return fail(error);
    // Unset damage has record -1, which is never at or above a record count of 0 or more, so only
    // a given --corrupt-record can fail here.
    if (options.damage.record >= payload.recordCount)
        return fail(QStringLiteral("--corrupt-record %1: the file has only %2 records")
                        .arg(options.damage.record)
                        .arg(payload.recordCount));
    QByteArray header;
    // The header options are read only for an output name that isFirFile accepts; for any other
    // name they are ignored.
    if (isFirFile(options.outPath)) {
        if (const QString error = headerFromOptions(parser, &header); !error.isEmpty())
            return fail(error);
    }
    if (const QString error = writeFirmware(options, header, payload); !error.isEmpty())
        return fail(error);
    return 0;
}
