// The check's record of a firmware file and the reading that hands out only
// what matches it: the same records, in the same order, whatever the block
// size, the header and the end of the file.
#include "firmware/CheckedFirmware.h"
#include "FirmwareFixtures.h"
#include "firmware/RegularFile.h"

using namespace fixtures;

namespace {

// What the reader hands out, record after record, until it says it is done.
QByteArray handedOut(const CheckedFirmware &checked, FirmwareError *error)
{
    RegularFile file;
    EXPECT_EQ(file.open(checked.path), RegularFile::OpenResult::Opened);
    CheckedReader reader(file, checked);
    QByteArray out;
    *error = reader.confirmWhole();
    if (*error != FirmwareError::None) return out;
    Record record{};
    bool got = true;
    while (got) {
        *error = reader.next(record, &got);
        if (*error != FirmwareError::None) break;
        if (got) out.append(reinterpret_cast<const char *>(record.data()), RecordSize);
    }
    EXPECT_EQ(reader.recordsHandedOut(), out.size() / qsizetype(RecordSize));
    return out;
}

TEST(CheckedFirmware, HandsOutExactlyTheCheckedRecordsWhateverTheBlockSize)
{
    QTemporaryDir dir;
    const QByteArray records = validRecords(30);
    // A record whose stored last byte is 0: its first 12 bytes alone pass.
    const std::uint8_t plain[11] = {255, 3};
    const Record one = scramble(makePlainRecord(plain, 11), KeyRegister());
    ASSERT_EQ(one[12], 0);
    const QByteArray twelve(reinterpret_cast<const char *>(one.data()), 12);

    struct File
    {
        const char *name;
        QByteArray bytes;
        QByteArray records; // what goes to the printer
    };
    const File files[] = {
        {"with-header.fir", standardHeader() + records + "\x01\x02\x03\x04\x05", records},
        {"records.p32", records, records},
        {"twelve-bytes.p32", twelve, twelve + QByteArray(1, '\0')},
    };
    for (const File &f : files) {
        const QString path = writeFile(dir, QString::fromLatin1(f.name), f.bytes);
        for (qint64 blockSize : {qint64(1), qint64(7), qint64(13), qint64(100), qint64(65536)}) {
            SCOPED_TRACE(std::string(f.name) + ", blocks of " + std::to_string(blockSize));
            CheckedFirmware checked;
            ASSERT_TRUE(verifyForTransfer(path, &checked, blockSize).ok);
            EXPECT_EQ(checked.path, path);
            EXPECT_EQ(checked.size, f.bytes.size());
            EXPECT_EQ(checked.recordCount, f.records.size() / qsizetype(RecordSize));
            EXPECT_EQ(checked.digests.size(),
                      (f.bytes.size() + blockSize - 1) / blockSize * CheckedFirmware::DigestSize);
            FirmwareError error = FirmwareError::ReadFailed;
            EXPECT_EQ(handedOut(checked, &error), f.records);
            EXPECT_EQ(error, FirmwareError::None);
        }
    }
}

// A failing check leaves nothing for the transfer to send.
TEST(CheckedFirmware, AFailingCheckLeavesNothingToSend)
{
    QTemporaryDir dir;
    QByteArray bad = validRecords(10);
    bad[5 * qsizetype(RecordSize) + 2] = char(bad[5 * qsizetype(RecordSize) + 2] ^ 1);
    const QString corrupt = writeFile(dir, QStringLiteral("bad.p32"), bad);
    const QString good = writeFile(dir, QStringLiteral("good.p32"), validRecords(10));

    CheckedFirmware checked;
    ASSERT_TRUE(verifyForTransfer(good, &checked).ok);
    EXPECT_FALSE(verifyForTransfer(corrupt, &checked).ok);
    EXPECT_TRUE(checked.path.isEmpty());
    EXPECT_EQ(checked.recordCount, 0);
    EXPECT_TRUE(checked.digests.isEmpty());
    EXPECT_FALSE(verifyForTransfer(dir.filePath(QStringLiteral("none.p32")), &checked).ok);
    EXPECT_EQ(checked.recordCount, 0);
}

} // namespace
