/*
 * Checks the printer model's answers, and the adapter model's release times, against fixed
 * dialogues. Most cases are scripts of writes, each with the speed it goes out at, the bytes the
 * replies must add up to and the delay every reply must carry. The parameterised ModelScript test
 * feeds one script to one PrinterModel, so each exchange meets the state the earlier ones left.
 * Helpers build the command bytes, a Line for a speed, and firmware records scrambled for their
 * place in the file. The plain tests drive a model directly to check dropped links, how writes are
 * cut, the log of received runs, framing, and timing by arrival time.
 */
#include "sim/PrinterModel.h"
#include "sim/AdapterModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace zudezir::sim;
namespace fw = zudezir::firmware;

namespace {

// Bytes the printer's commands are built from. Nul is given its length because a string of one
// zero byte would otherwise be read up to the zero and come out empty.
const QByteArray Esc("\x1B");
const QByteArray Gs("\x1D");
const QByteArray Can("\x18");
const QByteArray Nul("\0", 1);
const QByteArray Fs("\x1C");
// The last byte is 134 (0x86); EntryNeedsByte134 shows that 0x85 in its place leaves the printer
// in its firmware.
const QByteArray BiosEntry = Gs + "B\x86";
const QByteArray ConfigQuery = Gs + "Sf" + Fs;
// The identity that default Options answer to ESC I, so the cases follow whatever Options holds by
// default.
const QByteArray Id = Options().id;

// Only the low eight bits of b survive the char cast.
QByteArray byte(int b)
{
    return QByteArray(1, char(b));
}

// Only speed and handshaking are set; the rest keeps Line's defaults, which describeLine shows as
// N,8,1 (see LogMergesRunsAtSameSettings).
Line at(int baud, int handshaking = 0)
{
    Line line;
    line.baud = baud;
    line.handshaking = handshaking;
    return line;
}

// Record n of a firmware file: a valid plain record, scrambled with the key
// register as it stands for that record.
QByteArray record(int n)
{
    // The payload differs from record to record: byte i is 0xF0 - 23n + 41i cut to eight bits, so
    // record 1 starts 0xD9 and its second byte wraps from 0x102 to 0x02.
    std::uint8_t payload[fw::PayloadSize];
    for (std::size_t i = 0; i < fw::PayloadSize; ++i)
        payload[i] = std::uint8_t(0xF0 - 23 * n + 41 * int(i));
    // The register is advanced once for each earlier record, as the model's stands when record n
    // is the next it accepts; a record sent out of turn therefore fails its check, which
    // SameRecordTwiceRefusedSecondTime relies on.
    fw::KeyRegister key;
    for (int k = 0; k < n; ++k)
        key.advanceRecord();
    const fw::Record stored = fw::scramble(fw::makePlainRecord(payload, fw::PayloadSize), key);
    return QByteArray(reinterpret_cast<const char *>(stored.data()), qsizetype(stored.size()));
}

QByteArray corrupted(QByteArray r)
{
    // Flipping one bit of byte 4 makes the record fail its check; the record must have at least
    // five bytes.
    r[4] = char(r[4] ^ 0x20);
    return r;
}

// Reply delays are dropped here; ModelScript checks them one reply at a time.
QByteArray joined(const QList<Reply> &replies)
{
    QByteArray all;
    for (const Reply &r : replies)
        all += r.bytes;
    return all;
}

// One write of the program and what the printer must answer to it.
struct Exchange
{
    // An empty answer means the printer must stay silent for this write.
    QByteArray sent;
    int baud = 9600;
    QByteArray answer;
    int delayMs = 0;
};

struct Case
{
    const char *name;
    Options options;
    QList<Exchange> script;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

Options withSpeed(int speed)
{
    Options o;
    o.speed = speed;
    return o;
}

Options inBios()
{
    Options o;
    o.bios = true;
    return o;
}

// Every fault made here is late by 700 ms, the delay the Late cases expect on their answer; record
// and times are passed on as given.
Options withFault(Options o, Step step, FaultKind kind, int record = -1, int times = -1)
{
    Fault f;
    f.step = step;
    f.kind = kind;
    f.record = record;
    f.times = times;
    f.lateMs = 700;
    o.faults.append(f);
    return o;
}

// The BIOS dialogue up to the first record.
QList<Exchange> intoDownload()
{
    // Echo of M, then 3 for the access sequence; the case must start in the monitor (inBios()) for
    // these answers to come.
    return {{"M", 57600, "M"}, {PrinterModel::accessSequence(), 57600, byte(3)}};
}

// gtest appends this to the test's name, so each case name must be a plain identifier.
std::string caseName(const testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}

class ModelScript : public testing::TestWithParam<Case>
{
};

TEST_P(ModelScript, AnswersEachWrite)
{
    // One model for the whole script: a command split over exchanges, or a record's key, depends
    // on what came before.
    PrinterModel model(GetParam().options);
    int step = 0;
    for (const Exchange &e : GetParam().script) {
        SCOPED_TRACE(testing::Message() << "write " << step++ << ": "
                                        << e.sent.toHex(' ').constData() << " at " << e.baud);
        // The whole write goes in one receive call, with no arrival time.
        const QList<Reply> replies = model.receive(e.sent, at(e.baud));
        // Compared as hex so a mismatch prints readable bytes.
        EXPECT_EQ(joined(replies).toHex(' '), e.answer.toHex(' '));
        // Each reply must carry the expected delay; an exchange that expects silence has no
        // replies and so checks none.
        for (const Reply &r : replies)
            EXPECT_EQ(r.delayMs, e.delayMs);
    }
}

// The firmware's commands at its own speed and at others.
INSTANTIATE_TEST_SUITE_P(
    Detection, ModelScript,
    testing::Values(
        Case{"IdentifyAtSpeed", {}, {{Esc + "I", 9600, Id}}},
        Case{"PresenceAtSpeed", {}, {{Esc + "v", 9600, byte(0)}}},
        Case{
            "ConfigAnsweredOnFsAndCanIgnored", {}, {{ConfigQuery, 9600, byte(3)}, {Can, 9600, {}}}},
        Case{"WakeNulAndCanIgnored", {}, {{Nul + Can, 9600, {}}, {Nul, 57600, {}}}},
        Case{"IdentifyAtWrongSpeed", {}, {{Esc + "I", 57600, {}}, {Esc + "v", 19200, {}}}},
        Case{"IdentifyAt28800", withSpeed(28800), {{Esc + "I", 38400, {}}, {Esc + "I", 28800, Id}}},
        Case{"CommandSplitAcrossSpeedsIsForgotten",
             {},
             {{Esc, 9600, {}},
              {"I", 57600, {}},
              {"I", 9600, {}},
              {Gs + "S", 9600, {}},
              {Nul, 57600, {}},
              {"f" + Fs, 9600, {}}}},
        Case{"UnknownByteStartsOver",
             {},
             {{Esc + "xI", 9600, {}},
              {Esc + Esc + "I", 9600, Id},
              {Gs + "S" + Esc + "v", 9600, byte(0)}}},
        Case{"NoDownloadInFirmware", {}, {{Esc + "M", 57600, {}}, {Esc + "M", 9600, {}}}}),
    caseName);

// Entering and talking to the BIOS monitor, up to the access sequence.
INSTANTIATE_TEST_SUITE_P(
    Bios, ModelScript,
    testing::Values(
        Case{"EntryThenMonitorOnlyAt57600",
             {},
             {{BiosEntry, 9600, {}},
              {Esc + "I", 9600, {}},
              {Can, 9600, {}},
              {Esc + "v", 57600, {}},
              {Can, 57600, Can}}},
        Case{"EntryAtWrongSpeedIgnored", {}, {{BiosEntry, 57600, {}}, {Can, 57600, {}}}},
        Case{"EntryNeedsByte134", {}, {{Gs + "B\x85", 9600, {}}, {Can, 57600, {}}}},
        Case{"DownloadRequestPlain", inBios(), {{"M", 57600, "M"}}},
        Case{"DownloadRequestAfterEsc", inBios(), {{Esc, 57600, {}}, {"M", 57600, "M"}}},
        Case{"DownloadRequestAtWrongSpeed", inBios(), {{"M", 9600, {}}, {"M", 57600, "M"}}},
        Case{"AccessGranted", inBios(),
             intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)}}},
        Case{"AccessByteByByte",
             inBios(),
             {{"M", 57600, "M"},
              {PrinterModel::accessSequence().left(12), 57600, {}},
              {PrinterModel::accessSequence().right(1), 57600, byte(3)}}},
        Case{"AccessRefusedThenRequestAgain",
             inBios(),
             {{"M", 57600, "M"},
              {PrinterModel::accessSequence().left(12) + byte(0), 57600, byte(0x15)},
              {"M", 57600, "M"},
              {PrinterModel::accessSequence(), 57600, byte(3)}}}),
    caseName);

Options finishingAfter(int n)
{
    Options o = inBios();
    o.finishAfter = n;
    return o;
}

// As RefusedFirstKTimes traces, refusing(1, 2) answers record 1 with 1 twice, then accepts it with
// 0.
Options refusing(int recordIndex, int times)
{
    Options o = inBios();
    o.refuseRecord = recordIndex;
    o.refuseTimes = times;
    return o;
}

// Record transfer: the key register moves on only past accepted records.
INSTANTIATE_TEST_SUITE_P(
    Records, ModelScript,
    testing::Values(Case{"ValidRecordsAccepted", inBios(),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {record(1), 57600, byte(0)},
                                                          {record(2), 57600, byte(0)},
                                                          {record(3), 57600, byte(0)}}},
                    Case{"ChangedRecordRefusedThenRightOneAccepted", inBios(),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {corrupted(record(1)), 57600, byte(1)},
                                                          {record(1), 57600, byte(0)}}},
                    Case{"SameRecordTwiceRefusedSecondTime", inBios(),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {record(0), 57600, byte(1)},
                                                          {record(1), 57600, byte(0)}}},
                    Case{"RecordsSplitAcrossWrites", inBios(),
                         intoDownload() +
                             QList<Exchange>{{record(0).left(5), 57600, {}},
                                             {record(0).mid(5) + record(1).left(1), 57600, byte(0)},
                                             {record(1).mid(1), 57600, byte(0)}}},
                    Case{"RefusedFirstKTimes", refusing(1, 2),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {record(1), 57600, byte(1)},
                                                          {record(1), 57600, byte(1)},
                                                          {record(1), 57600, byte(0)},
                                                          {record(2), 57600, byte(0)}}},
                    Case{"FinishAfterThenNormalFirmware", finishingAfter(2),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {record(1), 57600, byte(254)},
                                                          {Can, 57600, {}},
                                                          {Esc + "I", 9600, Id}}},
                    Case{"FinishOnFirstRecord", finishingAfter(1),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(254)}}},
                    Case{"ByteAtOtherSpeedRestartsDialogue", inBios(),
                         intoDownload() +
                             QList<Exchange>{{record(0), 57600, byte(0)},
                                             {record(1).left(6), 57600, {}},
                                             {BiosEntry, 9600, {}},
                                             {Esc + "M", 57600, "M"},
                                             {PrinterModel::accessSequence(), 57600, byte(3)},
                                             {record(0), 57600, byte(0)}}}),
    caseName);

// Each fault kind changes the answer, and a withheld or wrong answer means
// the step did not take effect.
INSTANTIATE_TEST_SUITE_P(
    Faults, ModelScript,
    testing::Values(Case{"SilentIdentify",
                         withFault({}, Step::Identify, FaultKind::Silence),
                         {{Esc + "I", 9600, {}}, {Esc + "v", 9600, byte(0)}}},
                    Case{"WrongIdentifyIsOneByte",
                         withFault({}, Step::Identify, FaultKind::WrongByte),
                         {{Esc + "I", 9600, byte(0x2A)}}},
                    Case{"ExtraBytesAfterPresence",
                         withFault({}, Step::Presence, FaultKind::ExtraBytes),
                         {{Esc + "v", 9600, QByteArray::fromHex("0055AA")}}},
                    Case{"LateConfig",
                         withFault({}, Step::Config, FaultKind::Late),
                         {{ConfigQuery, 9600, byte(3), 700}, {Esc + "v", 9600, byte(0)}}},
                    Case{"NoisyWakeUp",
                         withFault({}, Step::Wake, FaultKind::ExtraBytes),
                         {{Nul, 57600, QByteArray::fromHex("55AA")}}},
                    Case{"BiosContactEchoWithExtra",
                         withFault(inBios(), Step::BiosContact, FaultKind::ExtraBytes),
                         {{Can, 57600, QByteArray::fromHex("1855AA")}}},
                    Case{"SilentBiosEntryStaysInFirmware",
                         withFault({}, Step::BiosEntry, FaultKind::Silence),
                         {{BiosEntry, 9600, {}}, {Can, 57600, {}}, {Esc + "I", 9600, Id}}},
                    Case{"WrongEchoOnceThenRequestTaken",
                         withFault(inBios(), Step::DownloadRequest, FaultKind::WrongByte, -1, 1),
                         {{"M", 57600, "A"}, {"M", 57600, "M"}}},
                    Case{"WrongAccessAnswerNotGranted",
                         withFault(inBios(), Step::Access, FaultKind::WrongByte),
                         {{"M", 57600, "M"},
                          {PrinterModel::accessSequence(), 57600, byte(7)},
                          {"M", 57600, "M"}}},
                    Case{"WrongAnswerToRefusedRecordStillWrong",
                         withFault(inBios(), Step::Record, FaultKind::WrongByte),
                         intoDownload() + QList<Exchange>{{corrupted(record(0)), 57600, byte(0x2A)},
                                                          {record(0), 57600, byte(1)}}},
                    Case{"SilentRecordTwiceNotAccepted",
                         withFault(inBios(), Step::Record, FaultKind::Silence, 1, 2),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0)},
                                                          {record(1), 57600, {}},
                                                          {record(1), 57600, {}},
                                                          {record(1), 57600, byte(0)},
                                                          {record(2), 57600, byte(0)}}},
                    Case{"LateRecordStillAccepted",
                         withFault(inBios(), Step::Record, FaultKind::Late, 0),
                         intoDownload() + QList<Exchange>{{record(0), 57600, byte(0), 700},
                                                          {record(1), 57600, byte(0)}}}),
    caseName);

// The adapter's timer starts with the first byte it holds; bytes that come
// meanwhile go with it, the next one after starts a new wait.
TEST(AdapterModel, HoldsFromTheFirstByteHeldUntilTheTimerRunsOut)
{
    using std::chrono::milliseconds;
    // An adapter whose latency timer is 16 ms.
    AdapterModel adapter(16);
    // The first byte held, at 100 ms, starts the timer: released at 116.
    EXPECT_EQ(adapter.hold(milliseconds(100)), milliseconds(116));
    // A byte at 110 ms comes while the timer runs and goes out with the first.
    EXPECT_EQ(adapter.hold(milliseconds(110)), milliseconds(116));
    // A byte at exactly 116 ms, when the timer runs out, starts a new wait to 132.
    EXPECT_EQ(adapter.hold(milliseconds(116)), milliseconds(132));
    adapter.setLowLatency(true);
    // With low latency on, the wait is 1 ms: 200 becomes 201.
    EXPECT_EQ(adapter.hold(milliseconds(200)), milliseconds(201));
    adapter.setLowLatency(false);
    // Turning it off gives back the full 16 ms.
    EXPECT_EQ(adapter.hold(milliseconds(300)), milliseconds(316));

    AdapterModel none;
    EXPECT_FALSE(none.isPresent());
    // An absent adapter hands every byte on at the time it came.
    EXPECT_EQ(none.hold(milliseconds(5)), milliseconds(5));
}

TEST(PrinterModel, DropAfterRecordAnswersItThenGoesQuiet)
{
    Options o = inBios();
    // Record index 1 is the last: it is answered, then the link drops.
    o.dropAfterRecord = 1;
    PrinterModel model(o);
    // Gets into the download; these answers are checked by the Bios cases.
    model.receive("M" + PrinterModel::accessSequence(), at(57600));
    EXPECT_EQ(joined(model.receive(record(0), at(57600))), byte(0));
    EXPECT_FALSE(model.linkDropped());
    EXPECT_EQ(joined(model.receive(record(1), at(57600))), byte(0));
    EXPECT_TRUE(model.linkDropped());
    // A dead line answers neither a record nor CAN, and the count stays at the two records taken
    // before the drop.
    EXPECT_TRUE(model.receive(record(2) + Can, at(57600)).isEmpty());
    EXPECT_EQ(model.recordsAccepted(), 2);
}

TEST(PrinterModel, DropLinkFaultStopsEverythingAtItsStep)
{
    // The drop comes at the access step: M is still echoed, but the access sequence gets no
    // answer.
    PrinterModel model(withFault(inBios(), Step::Access, FaultKind::DropLink));
    EXPECT_EQ(joined(model.receive("M", at(57600))), "M");
    // The M written after the sequence in the same call is not answered either.
    EXPECT_TRUE(model.receive(PrinterModel::accessSequence() + "M", at(57600)).isEmpty());
    EXPECT_TRUE(model.linkDropped());
    EXPECT_TRUE(model.receive(Can, at(57600)).isEmpty());
    // What arrives on a dead line is still on record.
    EXPECT_EQ(model.receivedBytes(), "M" + PrinterModel::accessSequence() + "M" + Can);
}

// A whole update, fed as the program writes it and again one byte at a time:
// the printer must not care how the bytes were cut.
TEST(PrinterModel, StreamGivesSameAnswersHoweverCut)
{
    // Without bios set the printer starts in its firmware, so the session goes through detection
    // and BIOS entry before the records.
    Options o;
    o.finishAfter = 3;
    struct Write
    {
        QByteArray sent;
        int baud;
    };
    // Each write with the speed the program sends it at; the wake-up bytes at 57600 come before
    // the firmware is found.
    const QList<Write> session = {{Nul, 57600},
                                  {Can, 57600},
                                  {Esc + "v", 9600},
                                  {Can, 9600},
                                  {Esc + "I", 9600},
                                  {ConfigQuery, 9600},
                                  {Can, 9600},
                                  {BiosEntry, 9600},
                                  {Esc, 57600},
                                  {"M", 57600},
                                  {PrinterModel::accessSequence(), 57600},
                                  {record(0), 57600},
                                  {corrupted(record(1)), 57600},
                                  {record(1), 57600},
                                  {record(2), 57600}};

    PrinterModel whole(o);
    PrinterModel bytewise(o);
    QByteArray wholeAnswers;
    QByteArray bytewiseAnswers;
    for (const Write &e : session) {
        wholeAnswers += joined(whole.receive(e.sent, at(e.baud)));
        // Each byte is its own receive call with the same line settings.
        for (char c : e.sent)
            bytewiseAnswers += joined(bytewise.receive(QByteArrayView(&c, 1), at(e.baud)));
    }
    const QByteArray expected =
        byte(0) + Id + byte(3) + "M" + byte(3) + byte(0) + byte(1) + byte(0) + byte(254);
    EXPECT_EQ(wholeAnswers.toHex(' '), expected.toHex(' '));
    EXPECT_EQ(bytewiseAnswers.toHex(' '), expected.toHex(' '));
    EXPECT_EQ(whole.recordsAccepted(), 3);
    // Finishing takes the printer out of the monitor.
    EXPECT_FALSE(whole.inBiosMonitor());
}

TEST(PrinterModel, LogMergesRunsAtSameSettings)
{
    PrinterModel model;
    model.receive(Esc, at(9600));
    model.receive("I", at(9600));
    model.receive(Esc + "v", at(9600, 2));
    model.receive(Nul, at(57600));
    model.receive(Can, at(57600));
    // Same settings as the second entry, yet a new entry: only a run that follows at the same
    // settings is merged.
    model.receive("M", at(9600, 2));

    const QList<PrinterModel::LogEntry> &log = model.log();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0].line, at(9600));
    EXPECT_EQ(log[0].bytes, Esc + "I");
    EXPECT_EQ(log[1].line, at(9600, 2));
    EXPECT_EQ(log[1].bytes, Esc + "v");
    EXPECT_EQ(log[2].line, at(57600));
    EXPECT_EQ(log[2].bytes, Nul + Can);
    EXPECT_EQ(log[3].bytes, "M");
    // The bytes of every run, whatever their settings, in arrival order.
    EXPECT_EQ(model.receivedBytes(), Esc + "I" + Esc + "v" + Nul + Can + "M");
    EXPECT_EQ(describeLine(log[2].line), "57600,N,8,1 hs=0");
    EXPECT_EQ(describeLine(log[1].line), "9600,N,8,1 hs=2");
}

TEST(PrinterModel, OtherFramingNotUnderstood)
{
    PrinterModel model;
    // Seven data bits with even parity at the printer's own speed.
    Line sevenEven = at(9600);
    sevenEven.dataBits = 7;
    sevenEven.parity = 'E';
    EXPECT_TRUE(model.receive(Esc + "I", sevenEven).isEmpty());
    // Handshaking 1 with 8N1 is understood: the framing decides, not the handshaking.
    EXPECT_EQ(joined(model.receive(Esc + "I", at(9600, 1))), Id);
}

} // namespace

// A download the program abandoned is given up after a silence; the wake-up
// byte and the search's pause then leave the monitor echoing CAN. Shorter
// gaps, and bytes whose time is unknown, keep the download going.
TEST(PrinterModel, AnAbandonedDownloadIsGivenUpAfterASilence)
{
    struct Case
    {
        const char *what;
        qint64 gapMs;   // from the last record to the wake-up byte; -1 no times
        qint64 pauseMs; // from the wake-up byte to CAN
        QByteArray canAnswer;
    };
    // A 1000 ms pause before CAN gives the download up whatever the gap before it, while a 300 ms
    // pause or bytes without times keep it going and CAN draws no answer.
    const Case cases[] = {
        {"the search after a failed transfer", 5, 1000, Can},
        {"a long silence before the search", 60'000, 1000, Can},
        {"no pause after the wake-up byte", 5, 300, {}},
        {"bytes without times", -1, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.bios = true;
        PrinterModel model(o);
        qint64 now = 0;
        // Advances the clock by afterMs; a negative afterMs sends the bytes with -1, no time, and
        // leaves the clock where it is.
        auto send = [&](const QByteArray &bytes, qint64 afterMs) {
            now += std::max<qint64>(afterMs, 0);
            return joined(model.receive(bytes, at(57600), afterMs < 0 ? -1 : now));
        };
        // The writes before the gap come 1 ms apart, or all without times in the case that has
        // none.
        const qint64 step = c.gapMs < 0 ? -1 : 1;
        ASSERT_EQ(send("M", step), "M");
        ASSERT_EQ(send(PrinterModel::accessSequence(), step), byte(3));
        ASSERT_EQ(send(record(0), step), byte(0));
        // Two bytes of the next record, then the program went away.
        EXPECT_EQ(send(record(1).left(2), step), QByteArray());
        EXPECT_EQ(send(Nul, c.gapMs), QByteArray());
        EXPECT_EQ(send(Can, c.pauseMs), c.canAnswer);
    }
    // A download that keeps its pace is not given up: the program's longest
    // wait in a download is one input wait.
    Options o;
    o.bios = true;
    PrinterModel model(o);
    qint64 now = 0;
    EXPECT_EQ(joined(model.receive("M", at(57600), now)), "M");
    // Access 310 ms after the request and each record 700 ms after the last must all still be
    // answered as usual.
    EXPECT_EQ(joined(model.receive(PrinterModel::accessSequence(), at(57600), now += 310)),
              byte(3));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(joined(model.receive(record(n), at(57600), now += 700)), byte(0)) << n;
}
