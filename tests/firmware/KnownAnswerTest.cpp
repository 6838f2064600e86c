// Known answers for the record scrambling. The stored bytes below were worked
// out by hand, apart from this code, from the key register's listed values
// (each kept to its low byte, the register being 8 bits wide) and the rules:
// append the payload's sum as two bytes, XOR byte i with entry i, swap the
// two halves, then advance the register 29 times before the next record.
//
// Every other test of the scrambling compares this code with itself: the
// writer, the verifier, the printer model and the one-step reference all
// start from the same key table, so a wrong entry in it would pass them all
// while every real firmware file showed as corrupt. These bytes do not move
// with the table: changing any single entry of it, to any other value,
// changes what the writer makes here and makes the verifier refuse these
// records (every entry reaches at least one of the four short records).
#include "FirmwareFixtures.h"
#include "MkfwProcess.h"

#include <initializer_list>

using namespace zudezir::firmware;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Four records: text, all ones (checksum 0x0A 0xF5), all zeros (so the
// stored record is the register itself with its halves swapped), 1 to 11.
const QByteArray ShortPayload =
    QByteArray("Zudezir 2.0") + QByteArray(11, char(0xFF)) + QByteArray(11, '\0') +
    bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B});

const QByteArray ShortRecords = bytes({
    0x00, 0xA6, 0x5E, 0xA5, 0xD5, 0x15, 0xB6, 0x62, 0x9A, 0x0F, 0xC6, 0xFB, 0xF9, // record 0
    0x26, 0xAB, 0xD7, 0xF1, 0x14, 0x5B, 0x44, 0xB3, 0xB8, 0x98, 0x0F, 0x57, 0xCE, // record 1
    0x0B, 0x20, 0x97, 0x07, 0x66, 0x9E, 0x9E, 0x23, 0xB0, 0x68, 0x1A, 0x93, 0x00, // record 2
    0x83, 0xF8, 0x42, 0xC9, 0xC3, 0xAB, 0x1E, 0xD4, 0x3B, 0x39, 0xD9, 0xFA, 0x9C, // record 3
});

// The same records in a .fir file: they start right after the tenth line,
// here with a comma item that has to be quoted.
const QByteArray FirHeader = "Firmware Name:Zizuz X1\r\n"
                             "Firmware Revision:2.07\r\n"
                             "Release date:12/03/2004\r\n"
                             "\"Firmware compatibility:X1, X2\"\r\n"
                             "Comments:Faster cutter\r\n"
                             "Reserved\r\nReserved\r\nReserved\r\nReserved\r\nReserved\r\n";
const QStringList FirHeaderOptions = {"--name",     "Zizuz X1",     "--revision", "2.07",
                                      "--date",     "12/03/2004",   "--compat",   "X1, X2",
                                      "--comments", "Faster cutter"};

// Deeper into a file: 40 records whose payload bytes are all 0x5A. Record 12
// is the last whose keys come from single advances in the bulk key stream,
// record 13 the first made wholly by its long-distance rule.
constexpr int LongCount = 40;
constexpr char LongFill = 0x5A;
struct LongAnswer
{
    int record;
    QByteArray stored;
};
const LongAnswer LongAnswers[] = {
    {12, bytes({0xD7, 0xD0, 0x3F, 0xB6, 0x3B, 0x07, 0x1E, 0x02, 0x12, 0xEC, 0x6F, 0xB9, 0xBF})},
    {13, bytes({0xB5, 0x5B, 0x26, 0xE6, 0x7E, 0x9B, 0xFD, 0x48, 0xAD, 0x29, 0x93, 0x00, 0x8C})},
    {39, bytes({0x03, 0x51, 0x06, 0xDB, 0x68, 0x48, 0xB0, 0x0F, 0xA7, 0xE7, 0xA1, 0xA3, 0x37})},
};

QByteArray longPayload()
{
    return QByteArray(LongCount * qsizetype(PayloadSize), LongFill);
}

void expectLongAnswers(const QByteArray &stored)
{
    ASSERT_EQ(stored.size(), LongCount * qsizetype(RecordSize));
    for (const LongAnswer &answer : LongAnswers)
        EXPECT_EQ(
            stored.mid(answer.record * qsizetype(RecordSize), qsizetype(RecordSize)).toHex(' '),
            answer.stored.toHex(' '))
            << "record " << answer.record;
}

} // namespace

TEST(KnownAnswer, WriterMakesTheStoredBytes)
{
    EXPECT_EQ(scrambledRecords(ShortPayload).toHex(' '), ShortRecords.toHex(' '));
    expectLongAnswers(scrambledRecords(longPayload()));

    QByteArray header;
    FirHeaderFields fields;
    fields.name = "Zizuz X1";
    fields.revision = "2.07";
    fields.date = "12/03/2004";
    fields.compatibility = "X1, X2";
    fields.comments = "Faster cutter";
    ASSERT_TRUE(buildFirHeader(fields, &header).isEmpty());
    EXPECT_EQ(header, FirHeader);
}

TEST(KnownAnswer, VerifierAcceptsTheStoredBytesAndReadsThePayloadBack)
{
    QTemporaryDir dir;
    const QString p32 = fixtures::writeFile(dir, "k.p32", ShortRecords);
    const QString fir = fixtures::writeFile(dir, "k.fir", FirHeader + ShortRecords);
    for (const QString &path : {p32, fir}) {
        const FirmwareCheck check = verifyFirmwareFile(path);
        EXPECT_TRUE(check.ok) << qPrintable(path) << ' ' << qPrintable(check.reason);
        EXPECT_EQ(check.recordCount, 4) << qPrintable(path);
    }
    // The header is what moves the records: read as records, it fails first.
    EXPECT_EQ(verifyFirmwareData(FirHeader + ShortRecords, false).failingRecord, 0);

    // Deep records at their places in a file whose other records the writer
    // made (those are checked against the writer's own reference elsewhere).
    QByteArray deep = scrambledRecords(longPayload());
    for (const LongAnswer &answer : LongAnswers)
        deep.replace(answer.record * qsizetype(RecordSize), qsizetype(RecordSize), answer.stored);
    const FirmwareCheck check = verifyFirmwareData(deep, false);
    EXPECT_TRUE(check.ok) << qPrintable(check.reason);
    EXPECT_EQ(check.recordCount, LongCount);

    // The one-step register, which the printer model descrambles with, gets
    // the payload and its checksum back.
    KeyRegister key;
    for (qsizetype n = 0; n < 4; ++n) {
        Record stored;
        std::memcpy(stored.data(), ShortRecords.constData() + n * qsizetype(RecordSize),
                    RecordSize);
        const Record plain = descramble(stored, key);
        EXPECT_TRUE(checksumMatches(plain)) << n;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(plain.data()), qsizetype(PayloadSize)),
                  ShortPayload.mid(n * qsizetype(PayloadSize), qsizetype(PayloadSize)))
            << n;
        key.advanceRecord();
    }
}

TEST(KnownAnswer, MkfwWritesTheStoredBytes)
{
    QTemporaryDir dir;
    const QString payload = fixtures::writeFile(dir, "payload.bin", ShortPayload);
    const QString p32 = dir.filePath("k.p32");
    const QString fir = dir.filePath("k.fir");
    ASSERT_EQ(fixtures::mkfw({"-o", p32, "--payload", payload}).exitCode, 0);
    EXPECT_EQ(fixtures::readFile(p32).toHex(' '), ShortRecords.toHex(' '));
    ASSERT_EQ(
        fixtures::mkfw(QStringList{"-o", fir, "--payload", payload} + FirHeaderOptions).exitCode,
        0);
    EXPECT_EQ(fixtures::readFile(fir), FirHeader + ShortRecords);

    const QString deep = dir.filePath("deep.p32");
    ASSERT_EQ(fixtures::mkfw({"-o", deep, "--records", QString::number(LongCount), "--fill",
                              QString::number(int(LongFill))})
                  .exitCode,
              0);
    expectLongAnswers(fixtures::readFile(deep));
}
