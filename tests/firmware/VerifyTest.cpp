// Verification of whole firmware files.
#include "FirmwareFixtures.h"

#include <QDir>

#include <sys/stat.h>
#include <vector>

using namespace zudezir::firmware;
using fixtures::standardHeader;
using fixtures::validRecords;
using fixtures::writeFile;

namespace {

// One row of the table, which Verify.Table runs through the file check, the bool check and the
// in-memory check alike.
struct VerifyCase
{
    // Passed to SCOPED_TRACE, so a failed expectation names its row.
    std::string what;
    // Only its extension matters here: as the rows show, lowercase ".fir" alone makes the check
    // expect a header, while ".FIR", ".Fir", ".bin" and ".p32" are read as bare records from the
    // first byte.
    QString fileName;
    QByteArray bytes;
    bool ok;
    // expectCase compares this on every row, so a passing check must report None, which is why
    // passing rows leave it at its default.
    FirmwareError error = FirmwareError::None;
    qint64 failingRecord = -1; // checked when error is BadRecord
    qint64 recordCount = -1;   // checked when ok
};

// A record whose stored last byte is 0: a file holding only its first 12
// bytes passes, because the byte the file cannot supply counts as 0.
QByteArray recordEndingInZero()
{
    // Payload {2, 0, ...}: checksum 0x00 0x02, and plain byte 12 (2) equals
    // key entry 12 (2), so the stored byte is swap(0) = 0.
    const QByteArray record = fixtures::referenceRecords(QByteArray("\x02", 1));
    // Guards the premise of the short-file row: if this byte were not 0, that row would fail for a
    // reason other than the one it tests.
    EXPECT_EQ(record.at(12), '\0');
    return record;
}

std::vector<VerifyCase> verifyCases()
{
    // 40 records of 13 bytes, 520 bytes in all, shared by the rows with and without a header.
    const QByteArray records = validRecords(40);
    const QByteArray header = standardHeader();
    // Emptiness never passes: a file with no whole record fails at record 0, and a .fir must first
    // hold a whole header of ten items, else HeaderTruncated. Two copies of one valid record fail
    // at index 1, so a record's validity depends on its position as well as its bytes.
    std::vector<VerifyCase> cases = {
        {"valid .p32", "a.p32", records, true, {}, -1, 40},
        {"valid .fir", "a.fir", header + records, true, {}, -1, 40},
        {"single record", "a.p32", validRecords(1), true, {}, -1, 1},
        {"records in a file with another extension", "a.bin", records, true, {}, -1, 40},
        {"records alone named .FIR have no header", "a.FIR", records, true, {}, -1, 40},
        {"records alone named .Fir have no header", "a.Fir", records, true, {}, -1, 40},
        {"header named .FIR is checked as records", "a.FIR", header + records, false,
         FirmwareError::BadRecord, 0},
        {"header in a .p32 is checked as records", "a.p32", header + records, false,
         FirmwareError::BadRecord, 0},
        {"empty .p32", "a.p32", {}, false, FirmwareError::BadRecord, 0},
        {"13 zero bytes", "a.p32", QByteArray(13, '\0'), false, FirmwareError::BadRecord, 0},
        {"empty .fir", "a.fir", {}, false, FirmwareError::HeaderTruncated},
        {".fir with its header only", "a.fir", header, false, FirmwareError::BadRecord, 0},
        {".fir with nine items", "a.fir", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n", false,
         FirmwareError::HeaderTruncated},
        {"short file, missing byte counts as zero",
         "a.p32",
         recordEndingInZero().left(12),
         true,
         {},
         -1,
         1},
        {"short file, missing byte was not zero", "a.p32", validRecords(1, 5).left(12), false,
         FirmwareError::BadRecord, 0},
        {"bad second record", "a.p32", validRecords(1) + validRecords(1), false,
         FirmwareError::BadRecord, 1},
    };
    // Tails of 1 to 12 bytes, each shorter than a 13-byte record, leave the count at 40 and the
    // check passing, with or without a header.
    for (int extra = 1; extra <= 12; ++extra) {
        const QByteArray tail(extra, char(0xA5));
        cases.push_back({"p32 + " + std::to_string(extra) + " bytes",
                         "a.p32",
                         records + tail,
                         true,
                         {},
                         -1,
                         40});
        cases.push_back({"fir + " + std::to_string(extra) + " bytes",
                         "a.fir",
                         header + records + tail,
                         true,
                         {},
                         -1,
                         40});
    }
    return cases;
}

// Shared by the file and in-memory paths so that both keep the same rules: a pass carries the
// record count and an empty reason, a failure a non-empty reason. failingRecord is compared only
// for BadRecord, so rows with other errors may leave it at -1.
void expectCase(const VerifyCase &c, const FirmwareCheck &check)
{
    EXPECT_EQ(check.ok, c.ok);
    EXPECT_EQ(check.error, c.error);
    if (c.ok) {
        EXPECT_EQ(check.recordCount, c.recordCount);
        EXPECT_TRUE(check.reason.isEmpty()) << qPrintable(check.reason);
    } else {
        EXPECT_FALSE(check.reason.isEmpty());
    }
    if (c.error == FirmwareError::BadRecord) {
        EXPECT_EQ(check.failingRecord, c.failingRecord);
    }
}

} // namespace

// Each row goes through three entry points that must agree: verifyFirmwareFile; CheckFirmwareFile,
// which yields only pass or fail; and verifyFirmwareData, where isFirFile turns the name into the
// header flag.
TEST(Verify, Table)
{
    for (const VerifyCase &c : verifyCases()) {
        SCOPED_TRACE(c.what);
        // A fresh temporary directory for each row, removed when the iteration ends, so every row
        // writes its file alone.
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.fileName, c.bytes);
        const FirmwareCheck check = verifyFirmwareFile(path);
        expectCase(c, check);
        EXPECT_EQ(CheckFirmwareFile(path), c.ok);
        // The in-memory check takes the same way through the records.
        expectCase(c, verifyFirmwareData(c.bytes, isFirFile(c.fileName)));
    }
}

TEST(Verify, ReasonTexts)
{
    QTemporaryDir dir;
    const auto reason = [&](const QString &name, const QByteArray &bytes) {
        return verifyFirmwareFile(writeFile(dir, name, bytes)).reason;
    };
    EXPECT_EQ(reason("nine.fir", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n"),
              "header ends before its tenth item");
    // Three valid records and then 13 bytes of 'x': the bad record is the fourth, and the text
    // calls it record 3, so the numbers in reasons count from 0 like failingRecord.
    EXPECT_EQ(reason("bad.p32", validRecords(3) + QByteArray(13, 'x')),
              "record 3 fails its checksum");
    // A name never written, so opening it fails before any check of content.
    const FirmwareCheck missing = verifyFirmwareFile(dir.filePath("missing.p32"));
    EXPECT_EQ(missing.error, FirmwareError::CannotOpen);
    EXPECT_TRUE(missing.reason.startsWith("cannot open: ")) << qPrintable(missing.reason);
    // sizeof counts the terminating NUL, giving 14 against the 13 characters of the prefix, so the
    // reason must carry at least two more characters after the prefix.
    EXPECT_GT(missing.reason.size(), int(sizeof("cannot open: ")));
}

// Every stored byte of every whole record matters, whatever the change.
TEST(Verify, AnyChangedRecordByteFails)
{
    // 7 records give 91 bytes, each changed four ways, with and without a header: 728 checks in
    // all.
    constexpr int Records = 7;
    const QByteArray records = validRecords(Records, 3);
    QTemporaryDir dir;
    for (const bool withHeader : {false, true}) {
        const QByteArray prefix = withHeader ? standardHeader() : QByteArray();
        const QString name = withHeader ? "x.fir" : "x.p32";
        for (int at = 0; at < records.size(); ++at) {
            for (const int flip : {0x01, 0x10, 0x80, 0xFF}) {
                QByteArray bytes = prefix + records;
                // The offset skips the prefix, so only record bytes change and header bytes never
                // do.
                bytes[prefix.size() + at] = char(bytes[prefix.size() + at] ^ flip);
                // All changes in memory, one of them through a file as well.
                const FirmwareCheck check = flip == 0xFF
                                                ? verifyFirmwareFile(writeFile(dir, name, bytes))
                                                : verifyFirmwareData(bytes, withHeader);
                // ASSERT ends the test at the first miss, so one broken byte does not repeat
                // through hundreds of messages.
                ASSERT_FALSE(check.ok) << "byte " << at << " flip " << flip;
                // Byte 25 is the last of record 1 and byte 26 the first of record 2: the check
                // must name the record that holds the changed byte, neither an earlier nor a later
                // one.
                ASSERT_EQ(check.failingRecord, at / 13) << "byte " << at << " flip " << flip;
            }
        }
    }
}

// The header's characters are read over, not checked; only delimiters and
// quotes decide where the records start.
TEST(Verify, ChangedHeaderCharacterPasses)
{
    const QByteArray header = standardHeader();
    const QByteArray records = validRecords(5);
    QTemporaryDir dir;
    for (int at = 0; at < header.size(); ++at) {
        const char c = header.at(at);
        // Line ends, commas and quotes are left alone, since they are the characters that decide
        // where the header ends.
        if (c == '\r' || c == '\n' || c == ',' || c == '"') continue;
        QByteArray changed = header;
        // 'Z' becomes 'Y' and anything else becomes 'Z', so the byte always changes.
        changed[at] = c == 'Z' ? 'Y' : 'Z';
        EXPECT_TRUE(verifyFirmwareData(changed + records, true).ok) << "header byte " << at;
        // Every fifth position also goes through a file and the bool check.
        if (at % 5 == 0) {
            EXPECT_TRUE(CheckFirmwareFile(writeFile(dir, "h.fir", changed + records)))
                << "header byte " << at;
        }
    }
}

// Records that straddle the reading blocks, with and without headers of
// different lengths in front of them.
TEST(Verify, RecordsAcrossReadingBlocks)
{
    // 12000 records make 156000 bytes, enough to need many reading blocks.
    constexpr int Records = 12000;
    const QByteArray records = validRecords(Records, 11);
    QByteArray longerHeader = standardHeader();
    // Three more characters before the first line end shift every record three bytes later in the
    // file, so different records lie across the same block borders.
    longerHeader.insert(longerHeader.indexOf("\r\n"), "abc");
    const std::pair<QString, QByteArray> layouts[] = {
        {"big.p32", {}}, {"big.fir", standardHeader()}, {"big.fir", longerHeader}};
    QTemporaryDir dir;
    for (const auto &[name, header] : layouts) {
        SCOPED_TRACE(header.size());
        const QByteArray file = header + records;
        // Undamaged, every layout must count all 12000 records.
        EXPECT_EQ(verifyFirmwareFile(writeFile(dir, name, file)).recordCount, Records);
        // The first and last record, plus runs of neighbours at two places inside; the failing
        // index must be exactly the damaged record, not the neighbour across a border.
        for (const int bad : {0, 5039, 5040, 5041, 5042, 10081, 10082, 10083, Records - 1}) {
            QByteArray damaged = file;
            // Adding 12 hits each record's last byte.
            const qsizetype at = header.size() + qsizetype(bad) * 13 + 12;
            damaged[at] = char(damaged[at] ^ 0x40);
            const FirmwareCheck check = verifyFirmwareFile(writeFile(dir, name, damaged));
            EXPECT_FALSE(check.ok);
            EXPECT_EQ(check.failingRecord, bad);
        }
    }
}

// A directory, a FIFO and /dev/null, a character device, must all be turned away with
// NotRegularFile, by the header reader as well.
TEST(Verify, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.p32"));
    const QString fifo = dir.filePath("pipe.fir");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // A FIFO without a writer would block a reader that opened it.
    for (const QString &path : {dir.filePath("folder.p32"), fifo, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        const FirmwareCheck check = verifyFirmwareFile(path);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.error, FirmwareError::NotRegularFile);
        EXPECT_EQ(check.reason, "not a regular file");
        EXPECT_EQ(readFirmwareHeader(path).error, FirmwareError::NotRegularFile);
    }
}
