// A firmware file that changes after its check, in virtual time against the
// printer model: whatever happens on disk, the printer receives only checked
// records, in their order, and the reflash finishes only with all of them.
//
// The check cuts the file into blocks of 100 bytes here (not a multiple of
// the record size, and the .fir header spans two of them), so that a small
// file has many blocks and records straddle their borders.
#include "reflash/Reflasher.h"

#include "UncheckedFirmware.h"
#include "VirtualRig.h"
#include "firmware/CheckedFirmware.h"
#include "firmware/FirmwareWriter.h"
#include "firmware/Scramble.h"
#include "sim/FileAlteration.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zudezir;
using reflash::Reflasher;
using zudezir::testing::PrinterPeer;
using zudezir::testing::VirtualRig;
using Kind = reflash::Outcome::Kind;
using How = sim::FileAlteration::How;

namespace {

constexpr int RecordSize = 13;
constexpr int Records = 40;
constexpr qint64 BlockSize = 100;

QByteArray records(int count, unsigned seed)
{
    QByteArray payload;
    quint32 x = seed * 2654435761u;
    for (int i = 0; i < count * 11; ++i) {
        x = x * 1103515245u + 12345u;
        payload.append(char(x >> 23));
    }
    return firmware::scrambledRecords(payload);
}

QByteArray header()
{
    QByteArray bytes;
    firmware::FirHeaderFields fields;
    fields.name = "Changing firmware";
    EXPECT_TRUE(firmware::buildFirHeader(fields, &bytes).isEmpty());
    return bytes;
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x40);
    return bytes;
}

enum class When {
    AfterTheCheck,    // between the check and the reflash
    AfterThePreCheck, // at the BIOS entry: after the whole file was compared
    DuringTransfer,   // before the printer answers record 5
};

enum class Expect {
    NothingSent,       // platform failure with the reason, before any byte
    NoRecordSent,      // platform failure with the reason, after access
    CannotOpen,        // platform failure, the file is gone
    TransferFailure,   // checked records went out, then the change was found
    AllCheckedRecords, // finish at the end of the file, every checked record
};

struct Row
{
    const char *name;
    When when;
    How how;
    // What the file becomes, from what it was (the source of the change).
    std::function<QByteArray(const QByteArray &file, qint64 recordsOffset)> becomes;
    Expect expect;
    int firstChangedRecord = Records; // no record from here on may go out
};

QByteArray shortened(const QByteArray &f, qint64 at)
{
    return f.left(at + 15 * RecordSize);
}
QByteArray lengthened(const QByteArray &f, qint64)
{
    return f + records(5, 9);
}
QByteArray flipEarly(const QByteArray &f, qint64 at)
{
    return flipped(f, at + 1 * RecordSize + 4);
}
QByteArray flipMiddle(const QByteArray &f, qint64 at)
{
    return flipped(f, at + 20 * RecordSize + 4);
}
QByteArray flipLate(const QByteArray &f, qint64 at)
{
    return flipped(f, at + 39 * RecordSize + 12);
}
QByteArray otherFirmware(const QByteArray &f, qint64 at)
{
    // Another valid firmware of the same length: old and new would mix.
    return f.left(at) + records(Records, 7) + f.mid(at + Records * RecordSize);
}
QByteArray same(const QByteArray &f, qint64)
{
    return f;
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class ChangedFile : public ::testing::TestWithParam<Row>
{
protected:
    class View : public reflash::ReflashView
    {
    public:
        void outcome(const reflash::Outcome &o) override
        {
            message = o.reason;
            transferStarted = o.transferStarted();
        }
        QString message;
        bool transferStarted = false;
    };

    QTemporaryDir dir;
};

TEST_P(ChangedFile, OnlyCheckedRecordsReachThePrinter)
{
    const Row &row = GetParam();
    ASSERT_TRUE(dir.isValid());
    const QByteArray checkedRecords = records(Records, 1);
    const QByteArray original = header() + checkedRecords + QByteArray("\x01\x02\x03", 3);
    const QString path = dir.filePath(QStringLiteral("firmware.fir"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    firmware::CheckedFirmware checked;
    ASSERT_TRUE(firmware::verifyForTransfer(path, &checked, BlockSize).ok);
    ASSERT_EQ(checked.recordCount, Records);
    ASSERT_GT(checked.recordsOffset, BlockSize);

    sim::FileAlteration change;
    change.how = row.how;
    change.target = path;
    change.source = dir.filePath(QStringLiteral("source.fir"));
    {
        QFile f(change.source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.becomes(original, checked.recordsOffset));
    }

    VirtualRig rig;
    rig.comm->setCommPort(1);
    rig.comm->setSettings(QStringLiteral("9600,N,8,1"));
    rig.comm->setInputLen(100);
    PrinterPeer &printer = rig.plugPrinter(1);
    bool changed = false;
    if (row.when == When::AfterTheCheck) {
        ASSERT_TRUE(sim::applyAlteration(change).isEmpty());
        changed = true;
    } else {
        change.step = row.when == When::DuringTransfer ? sim::Step::Record : sim::Step::BiosEntry;
        change.record = 5;
        printer.model().setBeforeAnswer([&](sim::Step step, int record) {
            if (changed || !change.dueAt(step, record)) return;
            EXPECT_TRUE(sim::applyAlteration(change).isEmpty());
            changed = true;
        });
    }

    View view;
    Reflasher reflasher(rig.session, view);
    detect::Detection found = zudezir::testing::detectionAt(1, 9600);
    found.handshake = serial::Handshake::None;
    const reflash::Outcome result = reflasher.writeFirmware(found, checked);
    const Kind outcome = result.kind;
    EXPECT_TRUE(changed);

    // Never a record the check did not see, nor one out of its order.
    const QByteArray received = printer.model().receivedBytes();
    const qsizetype access = received.indexOf(Reflasher::accessSequence());
    const QByteArray sent = access < 0 ? QByteArray() : received.mid(access + RecordSize);
    ASSERT_EQ(sent.size() % RecordSize, 0);
    EXPECT_TRUE(checkedRecords.startsWith(sent)) << "records not checked reached the printer";
    const int recordsSent = int(sent.size() / RecordSize);
    EXPECT_LE(recordsSent, row.firstChangedRecord) << "a changed record went out";
    EXPECT_FALSE(rig.comm->PortOpen());

    switch (row.expect) {
    case Expect::NothingSent:
        EXPECT_EQ(outcome, Kind::PlatformFailure);
        EXPECT_EQ(view.message, Reflasher::fileChangedReason());
        EXPECT_FALSE(view.transferStarted);
        EXPECT_TRUE(received.isEmpty()) << "the printer is left as it was";
        break;
    case Expect::NoRecordSent:
        EXPECT_EQ(outcome, Kind::PlatformFailure);
        EXPECT_EQ(view.message, Reflasher::fileChangedReason());
        EXPECT_FALSE(view.transferStarted);
        EXPECT_GE(access, 0);
        EXPECT_EQ(recordsSent, 0);
        break;
    case Expect::CannotOpen:
        EXPECT_EQ(outcome, Kind::PlatformFailure);
        EXPECT_TRUE(view.message.startsWith(QStringLiteral("cannot open")))
            << qPrintable(view.message);
        EXPECT_TRUE(received.isEmpty());
        break;
    case Expect::TransferFailure:
        EXPECT_EQ(outcome, Kind::TransferFailure);
        EXPECT_EQ(view.message, Reflasher::fileChangedReason());
        EXPECT_TRUE(view.transferStarted);
        EXPECT_TRUE(result.fileChanged);
        EXPECT_EQ(result.failingRecord, recordsSent) << "the first record not sent";
        EXPECT_GT(recordsSent, 5);
        EXPECT_LT(recordsSent, Records);
        break;
    case Expect::AllCheckedRecords:
        EXPECT_EQ(outcome, Kind::FinishEndOfFile);
        EXPECT_EQ(sent, checkedRecords);
        EXPECT_TRUE(view.message.isEmpty());
        break;
    }
    if (outcome == Kind::FinishEndOfFile || outcome == Kind::FinishConfirmed) {
        EXPECT_EQ(recordsSent, Records) << "a finish without every checked record";
    }
    EXPECT_EQ(result.recordsAcknowledged, recordsSent);
    EXPECT_EQ(result.recordsChecked, Records);
}

INSTANTIATE_TEST_SUITE_P(
    Reflash, ChangedFile,
    ::testing::Values(
        // Changed between the check and the update: the printer gets nothing.
        Row{"ShortenedAfterTheCheck", When::AfterTheCheck, How::Overwrite, shortened,
            Expect::NothingSent, 15},
        Row{"LengthenedAfterTheCheck", When::AfterTheCheck, How::Overwrite, lengthened,
            Expect::NothingSent},
        Row{"ByteFlippedEarlyAfterTheCheck", When::AfterTheCheck, How::Overwrite, flipEarly,
            Expect::NothingSent, 1},
        Row{"ByteFlippedInTheMiddleAfterTheCheck", When::AfterTheCheck, How::Overwrite, flipMiddle,
            Expect::NothingSent, 20},
        Row{"ByteFlippedLateAfterTheCheck", When::AfterTheCheck, How::Overwrite, flipLate,
            Expect::NothingSent, 39},
        Row{"RewrittenInPlaceAfterTheCheck", When::AfterTheCheck, How::Overwrite, otherFirmware,
            Expect::NothingSent, 0},
        Row{"ReplacedByRenameAfterTheCheck", When::AfterTheCheck, How::Rename, otherFirmware,
            Expect::NothingSent, 0},
        Row{"DeletedAfterTheCheck", When::AfterTheCheck, How::Delete, same, Expect::CannotOpen},
        // Changed once the whole file was compared, before the first record:
        // the printer waits in its BIOS monitor and has no record.
        Row{"ShortenedBeforeTheFirstRecord", When::AfterThePreCheck, How::Overwrite, shortened,
            Expect::NoRecordSent, 15},
        Row{"LengthenedBeforeTheFirstRecord", When::AfterThePreCheck, How::Overwrite, lengthened,
            Expect::NoRecordSent},
        Row{"RewrittenInPlaceBeforeTheFirstRecord", When::AfterThePreCheck, How::Overwrite,
            otherFirmware, Expect::NoRecordSent, 0},
        Row{"ByteFlippedLateBeforeTheFirstRecord", When::AfterThePreCheck, How::Overwrite, flipLate,
            Expect::TransferFailure, 39},
        // Changed during the transfer: it stops before the changed part.
        Row{"ShortenedDuringTheTransfer", When::DuringTransfer, How::Overwrite, shortened,
            Expect::TransferFailure, 15},
        Row{"LengthenedDuringTheTransfer", When::DuringTransfer, How::Overwrite, lengthened,
            Expect::TransferFailure},
        Row{"ByteFlippedInTheMiddleDuringTheTransfer", When::DuringTransfer, How::Overwrite,
            flipMiddle, Expect::TransferFailure, 20},
        Row{"ByteFlippedLateDuringTheTransfer", When::DuringTransfer, How::Overwrite, flipLate,
            Expect::TransferFailure, 39},
        Row{"RewrittenInPlaceDuringTheTransfer", When::DuringTransfer, How::Overwrite,
            otherFirmware, Expect::TransferFailure},
        // A byte of a record already sent: what the printer has is what was
        // checked, and the rest of the file is unchanged.
        Row{"ByteFlippedInARecordAlreadySent", When::DuringTransfer, How::Overwrite, flipEarly,
            Expect::AllCheckedRecords},
        // The name now stands for another file, or none; the program reads
        // on in the file it opened, which still holds the checked bytes.
        Row{"ReplacedByRenameDuringTheTransfer", When::DuringTransfer, How::Rename, otherFirmware,
            Expect::AllCheckedRecords},
        Row{"DeletedDuringTheTransfer", When::DuringTransfer, How::Delete, same,
            Expect::AllCheckedRecords},
        Row{"RenamedAfterTheWholeFileWasCompared", When::AfterThePreCheck, How::Rename,
            otherFirmware, Expect::AllCheckedRecords}),
    [](const ::testing::TestParamInfo<Row> &p) { return std::string(p.param.name); });

} // namespace
