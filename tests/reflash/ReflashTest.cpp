// The reflash against the printer model in virtual time: the bytes the
// printer receives, with the line settings they were sent at, what the view
// is told, and that port and file end closed whatever happens.
#include "reflash/Reflasher.h"

#include "OpenFiles.h"
#include "UncheckedFirmware.h"
#include "VirtualRig.h"
#include "firmware/FirmwareWriter.h"
#include "firmware/Scramble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zudezir;
using reflash::Reflasher;
using zudezir::testing::fileHeldOpen;
using zudezir::testing::PrinterPeer;
using zudezir::testing::VirtualRig;
using Outcome = reflash::Outcome;
using Kind = Outcome::Kind;

namespace {

constexpr int RecordSize = 13;
const QString Device = VirtualRig::device(1);

// Firmware records for `count` records of made-up payload.
QByteArray makeRecords(int count)
{
    QByteArray payload;
    for (int i = 0; i < count * 11; ++i)
        payload.append(static_cast<char>((i * 7 + 3) & 0xFF));
    return firmware::scrambledRecords(payload);
}

QByteArray firHeader()
{
    QByteArray header;
    firmware::FirHeaderFields fields;
    fields.name = "Test firmware";
    fields.comments = "made by the reflash tests";
    EXPECT_TRUE(firmware::buildFirHeader(fields, &header).isEmpty());
    return header;
}

// Everything the reflash tells the screen, and the state of port and file at
// the moment of the outcome.
class RecordingView : public reflash::ReflashView
{
public:
    RecordingView(serial::MSComm &comm, QString path) : m_comm(comm), m_path(std::move(path)) {}

    void enterBusy() override { events << QStringLiteral("busy"); }
    void setProgressVisible(bool v) override { events << QStringLiteral("visible %1").arg(v); }
    void setProgressMaximum(int m) override
    {
        maximum = m;
        events << QStringLiteral("maximum %1").arg(m);
    }
    void setProgressValue(int v) override { values << v; }
    void progress(const reflash::Progress &p) override
    {
        captions << Reflasher::percentCaption(p.percent);
        steps << p;
    }
    void outcome(const Outcome &o) override
    {
        switch (o.kind) {
        case Kind::Error1:
        case Kind::Error2:
        case Kind::Error3:
        case Kind::Error4:
            told(QStringLiteral("error"), o.message());
            break;
        case Kind::TransferFailure:
            told(QStringLiteral("transfer failure"), o.reason);
            break;
        case Kind::FinishConfirmed:
            told(QStringLiteral("finish confirmed"));
            break;
        case Kind::FinishEndOfFile:
            told(QStringLiteral("finish end of file"));
            break;
        case Kind::PlatformFailure:
            transferStarted = o.transferStarted();
            told(QStringLiteral("platform"), o.reason);
            break;
        default:
            told(QStringLiteral("other"));
            break;
        }
    }

    QStringList events;
    QList<int> values;
    QStringList captions;
    QList<reflash::Progress> steps;
    int maximum = -1;
    QString message;
    bool transferStarted = false;
    // Asked to stop once this many records have been acknowledged; -1 never.
    int stopAfter = -1;
    bool stopRequested() override { return stopAfter >= 0 && steps.size() >= stopAfter; }
    int outcomes = 0;
    bool portOpenAtOutcome = true;
    bool fileOpenAtOutcome = true;

private:
    void told(const QString &what, const QString &text = {})
    {
        ++outcomes;
        events << what;
        message = text;
        portOpenAtOutcome = m_comm.PortOpen();
        fileOpenAtOutcome = fileHeldOpen(m_path);
    }

    serial::MSComm &m_comm;
    QString m_path;
};

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(static_cast<char>(b));
    return out;
}

// A printer on COM1 as detection leaves it: 9600 baud, hardware handshake
// (the printer's configuration asked for it), input length 100.
class ReflashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        freshRig();
    }

    // A new rig, for each row of a table.
    void freshRig()
    {
        view.reset();
        reflasher.reset();
        m_rig = std::make_unique<VirtualRig>();
        rig().comm->setCommPort(1);
        rig().comm->setSettings(QStringLiteral("9600,N,8,1"));
        rig().comm->setHandshaking(2);
        rig().comm->setInputLen(100);
    }
    VirtualRig &rig() { return *m_rig; }

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    PrinterPeer &plug(sim::Options options = {})
    {
        options.bios = options.bios || biosMonitor;
        return rig().plugPrinter(1, std::move(options));
    }

    // Runs the reflash with a recording view and checks what holds in every
    // outcome: exactly one outcome, told with port and file already closed,
    // both still closed afterwards.
    // The printer as detection found it: on COM1 at 9600 with hardware
    // handshake, or in its BIOS monitor. The file goes out as it stands.
    Kind flash(const QString &file, int stopAfter = -1)
    {
        view = std::make_unique<RecordingView>(*rig().comm, file);
        view->stopAfter = stopAfter;
        reflasher = std::make_unique<Reflasher>(rig().session, *view);
        last = zudezir::testing::writeUncheckedFirmware(
            *reflasher, zudezir::testing::detectionAt(1, 9600, biosMonitor), file);
        const Kind outcome = last.kind;
        EXPECT_EQ(view->outcomes, 1);
        EXPECT_FALSE(view->portOpenAtOutcome);
        EXPECT_FALSE(view->fileOpenAtOutcome);
        EXPECT_FALSE(rig().comm->PortOpen());
        EXPECT_FALSE(fileHeldOpen(file));
        EXPECT_EQ(view->events.value(0), QStringLiteral("busy"));
        return outcome;
    }

    // What the printer received after the access sequence.
    static QByteArray recordBytes(PrinterPeer &printer)
    {
        const QByteArray all = printer.model().receivedBytes();
        const qsizetype at = all.indexOf(Reflasher::accessSequence());
        return at < 0 ? QByteArray() : all.mid(at + RecordSize);
    }

    std::unique_ptr<RecordingView> view;
    std::unique_ptr<Reflasher> reflasher;
    Outcome last;
    bool biosMonitor = false;
    // A peer of a test's own, outliving the rig it is attached to.
    std::shared_ptr<serial::VirtualPeer> m_keep;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<VirtualRig> m_rig;
};

// --- The dialogue, byte for byte -------------------------------------------

TEST_F(ReflashTest, PrinterInFirmwareGetsBiosEntryAtDetectionSettingsThenDownloadAt57600)
{
    const QByteArray records = makeRecords(5);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    auto &printer = plug();

    EXPECT_EQ(flash(file), Kind::FinishEndOfFile);

    const auto &log = printer.model().log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].line.baud, 9600);
    EXPECT_EQ(log[0].line.handshaking, 2);
    EXPECT_EQ(log[0].bytes, bytes({0x1D, 0x42, 0x86}));
    EXPECT_EQ(log[1].line.baud, 57600);
    EXPECT_EQ(log[1].line.handshaking, 0);
    EXPECT_EQ(log[1].bytes, bytes({0x1B, 0x4D}) + Reflasher::accessSequence() + records);
    EXPECT_EQ(rig().line->openCount(Device), 2);
    EXPECT_EQ(rig().comm->Settings(), QStringLiteral("57600,N,8,1"));
    EXPECT_EQ(rig().comm->InputMode(), 1);
    EXPECT_EQ(rig().comm->CommPort(), 1);
    EXPECT_EQ(rig().comm->InputLen(), 100);
    EXPECT_EQ(last.recordsAcknowledged, 5);
    EXPECT_EQ(last.bytesSent, 5 * RecordSize);
    EXPECT_EQ(view->events.last(), QStringLiteral("finish end of file"));
}

TEST_F(ReflashTest, PrinterInBiosMonitorGetsOnlyMAt57600)
{
    biosMonitor = true;
    const QByteArray records = makeRecords(3);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    auto &printer = plug();

    EXPECT_EQ(flash(file), Kind::FinishEndOfFile);

    const auto &log = printer.model().log();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].line.baud, 57600);
    EXPECT_EQ(log[0].line.handshaking, 0);
    EXPECT_EQ(log[0].bytes, QByteArray("M") + Reflasher::accessSequence() + records);
    EXPECT_EQ(rig().line->openCount(Device), 1);
}

// Failures before the first record: an error code, the port closed, no
// record sent, the file never opened.
TEST_F(ReflashTest, DownloadRequestFailuresGiveTheirErrorCodes)
{
    struct Row
    {
        const char *name;
        sim::Fault fault;
        Kind outcome;
        QString message;
        QByteArray lastSent; // the printer received nothing after this
    };
    const Row rows[] = {
        {"silence after M",
         {sim::Step::DownloadRequest, sim::FaultKind::Silence},
         Kind::Error1,
         QStringLiteral("Error code: #0001"),
         QByteArray("\x1BM")},
        {"printer ignores the BIOS entry",
         {sim::Step::BiosEntry, sim::FaultKind::Silence},
         Kind::Error1,
         QStringLiteral("Error code: #0001"),
         QByteArray("\x1BM")},
        {"M answered 0x41",
         {sim::Step::DownloadRequest, sim::FaultKind::WrongByte},
         Kind::Error2,
         QStringLiteral("Error code: #0002 + A"),
         QByteArray("\x1BM")},
        {"silence after access",
         {sim::Step::Access, sim::FaultKind::Silence},
         Kind::Error3,
         QStringLiteral("Error code: #0003"),
         Reflasher::accessSequence()},
        {"access refused",
         {sim::Step::Access, sim::FaultKind::WrongByte},
         Kind::Error4,
         QStringLiteral("Error code: #0004"),
         Reflasher::accessSequence()},
    };
    const QString file = writeFile(QStringLiteral("fw.p32"), makeRecords(2));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        sim::Options options;
        options.faults = {row.fault};
        auto &printer = plug(options);

        EXPECT_EQ(flash(file), row.outcome);
        EXPECT_EQ(view->events.last(), QStringLiteral("error"));
        EXPECT_EQ(view->message, row.message);
        EXPECT_TRUE(printer.model().receivedBytes().endsWith(row.lastSent));
        EXPECT_EQ(view->maximum, -1) << "the file is opened only once access is granted";
        EXPECT_TRUE(view->captions.isEmpty());
        EXPECT_EQ(last.bytesSent, 0);
    }
}

// A printer that answers "M" (or anything) with a byte other than 77 shows
// that byte as a character, whatever its value.
TEST_F(ReflashTest, ErrorTwoShowsTheReplyByteAsOneCharacter)
{
    Outcome outcome;
    outcome.kind = Kind::Error2;
    outcome.unexpectedByte = 0x41;
    EXPECT_EQ(outcome.message(), QStringLiteral("Error code: #0002 + A"));
    outcome.unexpectedByte = 0xE9;
    const QString high = outcome.message();
    EXPECT_EQ(high.size(), 21);
    EXPECT_EQ(high.back().unicode(), 0xE9);
    // The byte is read in the pages' code page, windows-1252, as the
    // printer's identification is.
    for (const auto &[byte, shown] : {std::pair{0x80, 0x20AC}, {0x93, 0x201C}, {0x81, 0x81}}) {
        outcome.unexpectedByte = byte;
        EXPECT_EQ(outcome.message().back(), QChar(shown)) << byte;
    }
}

// Only the first byte of a reply counts; the rest of that read is dropped
// and does not pass for the next reply.
TEST_F(ReflashTest, RepliesOfSeveralBytesAreJudgedByTheirFirstByte)
{
    const QByteArray records = makeRecords(4);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    sim::Options options;
    for (sim::Step step : {sim::Step::DownloadRequest, sim::Step::Access, sim::Step::Record})
        options.faults.append({step, sim::FaultKind::ExtraBytes});
    auto &printer = plug(options);

    EXPECT_EQ(flash(file), Kind::FinishEndOfFile);
    EXPECT_EQ(recordBytes(printer), records) << "each record sent once";
}

// --- Records ------------------------------------------------------------------

TEST_F(ReflashTest, ConfirmationToTheFirstRecordEndsAtOnce)
{
    const QByteArray records = makeRecords(10);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    sim::Options options;
    options.finishAfter = 1;
    auto &printer = plug(options);

    EXPECT_EQ(flash(file), Kind::FinishConfirmed);
    EXPECT_EQ(view->events.last(), QStringLiteral("finish confirmed"));
    EXPECT_EQ(recordBytes(printer), records.left(RecordSize));
    EXPECT_TRUE(view->captions.isEmpty()) << "the confirmed record is not counted as acknowledged";
    EXPECT_EQ(last.recordsAcknowledged, 1);
}

TEST_F(ReflashTest, ConfirmationInTheMiddleLeavesTheRestUnsent)
{
    const QByteArray records = makeRecords(10);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    sim::Options options;
    options.finishAfter = 4;
    auto &printer = plug(options);

    EXPECT_EQ(flash(file), Kind::FinishConfirmed);
    EXPECT_EQ(recordBytes(printer), records.left(4 * RecordSize));
    EXPECT_EQ(view->captions.last(), QStringLiteral(" 30%"));
}

// Three attempts per record, and the count starts again after every
// acknowledged record: two records each refused twice still get through.
TEST_F(ReflashTest, RecordsRefusedTwiceGetThroughAndTheAttemptCountStartsAgain)
{
    const QByteArray records = makeRecords(6);
    const QByteArray r = records;
    auto rec = [&](int n) { return r.mid(n * RecordSize, RecordSize); };
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    sim::Options options;
    options.refuseRecord = 2; // answered 1 ...
    options.refuseTimes = 2;
    sim::Fault silent{sim::Step::Record, sim::FaultKind::Silence};
    silent.record = 3; // ... and silence, twice each
    silent.times = 2;
    options.faults = {silent};
    auto &printer = plug(options);

    EXPECT_EQ(flash(file), Kind::FinishEndOfFile);
    EXPECT_EQ(recordBytes(printer), rec(0) + rec(1) + rec(2) + rec(2) + rec(2) + rec(3) + rec(3) +
                                        rec(3) + rec(4) + rec(5));
    EXPECT_EQ(last.recordsAcknowledged, 6);
    EXPECT_EQ(last.bytesSent, 10 * RecordSize);
    // Two silent attempts cost two whole input waits, 31 polls of 10 ms each.
    EXPECT_EQ(last.loopMs, 2 * 310);
}

TEST_F(ReflashTest, ThirdFailedAttemptEndsInTransferFailure)
{
    struct Row
    {
        const char *name;
        sim::Options options;
    };
    sim::Options refused;
    refused.refuseRecord = 1;
    refused.refuseTimes = 3;
    sim::Options silent;
    sim::Fault fault{sim::Step::Record, sim::FaultKind::Silence};
    fault.record = 1;
    silent.faults = {fault};
    sim::Options mixed;
    fault.times = 1;
    fault.kind = sim::FaultKind::Silence;
    sim::Fault wrong{sim::Step::Record, sim::FaultKind::WrongByte};
    wrong.record = 1;
    mixed.faults = {fault, wrong};
    const Row rows[] = {{"refused", refused}, {"silent", silent}, {"silent then refused", mixed}};

    const QByteArray records = makeRecords(5);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        auto &printer = plug(row.options);
        EXPECT_EQ(flash(file), Kind::TransferFailure);
        EXPECT_EQ(view->events.last(), QStringLiteral("transfer failure"));
        const QByteArray second = records.mid(RecordSize, RecordSize);
        EXPECT_EQ(recordBytes(printer), records.left(RecordSize) + second + second + second);
        EXPECT_EQ(last.recordsAcknowledged, 1);
        EXPECT_EQ(view->captions, QStringList{QStringLiteral(" 20%")});
    }
}

TEST_F(ReflashTest, TrailingPieceIsNeverSent)
{
    const QByteArray records = makeRecords(5);
    for (int extra : {1, 7, 12}) {
        SCOPED_TRACE(extra);
        freshRig();
        const QString file =
            writeFile(QStringLiteral("fw.p32"), records + QByteArray(extra, '\x5A'));
        auto &printer = plug();
        EXPECT_EQ(flash(file), Kind::FinishEndOfFile);
        EXPECT_EQ(recordBytes(printer), records);
    }
}

// --- Progress -------------------------------------------------------------------

TEST_F(ReflashTest, ProgressFollowsTheFileLength)
{
    const QByteArray header = firHeader();
    struct Row
    {
        const char *name;
        QString fileName;
        QByteArray header;
        int records;
        int maximum;
        int step;
        QString lastCaption;
    };
    const int firMaximum = int((header.size() + 150 * RecordSize) / RecordSize);
    const Row rows[] = {
        {"1300 bytes: step 1", QStringLiteral("a.p32"), {}, 100, 100, 1, QStringLiteral(" 100%")},
        {"2600 bytes: step 2", QStringLiteral("b.p32"), {}, 200, 200, 2, QStringLiteral(" 100%")},
        {"under 975 bytes: step 0",
         QStringLiteral("c.p32"),
         {},
         74,
         74,
         0,
         QStringLiteral(" 100%")},
        {".fir: the header counts", QStringLiteral("d.fir"), header, 150, firMaximum,
         int((header.size() + 150 * RecordSize) / 13.0 / 75.0),
         Reflasher::percentCaption(100 * 150 / firMaximum)},
    };
    ASSERT_LT(100 * 150 / firMaximum, 100);

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        const QByteArray records = makeRecords(row.records);
        const QString file = writeFile(row.fileName, row.header + records);
        auto &printer = plug();

        EXPECT_EQ(flash(file), Kind::FinishEndOfFile);
        EXPECT_EQ(recordBytes(printer), records);
        EXPECT_EQ(view->maximum, row.maximum);
        // The bar starts at 0 and moves at every step-th record.
        QList<int> values{0};
        for (int v = row.step; row.step > 0 && v <= row.records; v += row.step)
            values << v;
        EXPECT_EQ(view->values, values);
        // The caption follows every record.
        ASSERT_EQ(view->captions.size(), row.records);
        EXPECT_EQ(view->captions.first(), Reflasher::percentCaption(100 / row.maximum));
        EXPECT_EQ(view->captions.last(), row.lastCaption);
        EXPECT_TRUE(view->events.contains(QStringLiteral("visible 1")));
    }
}

// A USB adapter holds each acknowledgement until its latency timer runs out:
// 16 ms per record unless the program got low latency from the driver. The
// reflash's waits take the adapter's delay for no silence either way.
TEST_F(ReflashTest, AnAdapterDelaysEveryRecordUnlessLowLatencyWasGranted)
{
    constexpr int Records = 200;
    constexpr int LatencyMs = 16;
    const QByteArray records = makeRecords(Records);
    const QString file = writeFile(QStringLiteral("a.p32"), records);
    qint64 took[2] = {};
    for (const bool lowLatency : {false, true}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "no request");
        freshRig();
        sim::AdapterModel adapter(LatencyMs);
        adapter.setLowLatency(lowLatency);
        auto &printer = plug();
        printer.setAdapter(&adapter);
        const qint64 start = rig().clock.nowMs();

        EXPECT_EQ(flash(file), Kind::FinishEndOfFile);
        EXPECT_EQ(recordBytes(printer), records);
        took[lowLatency] = rig().clock.nowMs() - start;
    }
    EXPECT_GE(took[false], Records * LatencyMs);
    // The timer is 1 ms then: far less than the 16 ms per record.
    EXPECT_LT(took[true], took[false] / 4);
    EXPECT_LE(took[true], Records * (sim::AdapterModel::LowLatencyMs + 4));
}

// The file kind is told by the path alone, letter case included: a ".FIR"
// file's header goes out as records, and the printer refuses the first one.
TEST_F(ReflashTest, CapitalFirPathHasNoHeader)
{
    const QByteArray header = firHeader();
    const QString file = writeFile(QStringLiteral("fw.FIR"), header + makeRecords(20));
    auto &printer = plug();

    EXPECT_EQ(flash(file), Kind::TransferFailure);
    const QByteArray first = header.left(RecordSize);
    EXPECT_EQ(recordBytes(printer), first + first + first);
}

// --- Platform failures -------------------------------------------------------

// A printer whose port refuses to open again once closed: the BIOS entry gets
// through, the open at 57600 fails.
class ReopenFailsPeer : public PrinterPeer
{
public:
    using PrinterPeer::PrinterPeer;
    void closed() override
    {
        line->failOpen(Device, serial::PortError(serial::PortError::Kind::Busy, Device,
                                                 Device + QStringLiteral(" is in use")));
    }
    serial::VirtualSerialBackend *line = nullptr;
};

TEST_F(ReflashTest, PortAndFileFailuresEndInAPlatformErrorWithEverythingClosed)
{
    const QByteArray records = makeRecords(8);
    const QString p32 = writeFile(QStringLiteral("fw.p32"), records);
    const serial::PortError busy(serial::PortError::Kind::Busy, Device,
                                 Device + QStringLiteral(" is in use by another program"));

    const QString folder = path(QStringLiteral("folder.p32"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = path(QStringLiteral("fifo.p32"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Row
    {
        const char *name;
        QString file;
        std::function<void()> arrange;
        QString reasonContains;
        bool transferStarted;
        QByteArray recordsReceived;
    };
    const Row rows[] = {
        {"port busy at the BIOS entry",
         p32,
         [&] { rig().line->failOpen(Device, busy); },
         QStringLiteral("in use"),
         false,
         {}},
        {"port busy at 57600",
         p32,
         [&] {
             auto peer = std::make_shared<ReopenFailsPeer>(*rig().line, Device, sim::Options{});
             peer->line = rig().line;
             rig().line->attach(Device, peer.get());
             m_keep = peer;
         },
         QStringLiteral("in use"),
         false,
         {}},
        {"adapter unplugged mid-transfer", p32,
         [&] {
             sim::Options o;
             o.dropAfterRecord = 2;
             plug(o);
         },
         QStringLiteral("stopped working"), true, records.left(3 * RecordSize)},
        {"file missing",
         path(QStringLiteral("gone.p32")),
         [&] { plug(); },
         QStringLiteral("cannot open"),
         false,
         {}},
        {"file is a FIFO", fifo, [&] { plug(); }, QStringLiteral("not a regular file"), false, {}},
        {"file is a folder",
         folder,
         [&] { plug(); },
         QStringLiteral("not a regular file"),
         false,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        row.arrange();
        EXPECT_EQ(flash(row.file), Kind::PlatformFailure);
        EXPECT_EQ(view->events.last(), QStringLiteral("platform"));
        EXPECT_TRUE(view->message.contains(row.reasonContains)) << qPrintable(view->message);
        EXPECT_EQ(view->transferStarted, row.transferStarted);
        EXPECT_EQ(last.bytesSent, row.recordsReceived.size());
    }
}

// A file too short for one whole record has a progress maximum of 0. Its one
// record (the missing bytes count as zeros, as in the verification) is sent;
// nothing divides by zero.
TEST_F(ReflashTest, FileShorterThanOneRecord)
{
    // A record whose stored last byte is 0: its first 12 bytes alone are a
    // valid file. Checksum low byte 2 equals key entry 12, which stores 0.
    const std::uint8_t payload[11] = {255, 3};
    const firmware::Record stored =
        firmware::scramble(firmware::makePlainRecord(payload, 11), firmware::KeyRegister());
    ASSERT_EQ(stored[12], 0);
    const QByteArray whole(reinterpret_cast<const char *>(stored.data()), RecordSize);

    struct Row
    {
        const char *name;
        QByteArray content;
        Kind outcome;
        QStringList captions;
        QByteArray firstSent;
    };
    const Row rows[] = {
        {"12 bytes that make a record with a zero",
         whole.left(12),
         Kind::FinishEndOfFile,
         {QStringLiteral(" 100%")},
         whole},
        {"5 bytes of text",
         QByteArray("hello"),
         Kind::TransferFailure,
         {},
         QByteArray("hello") + QByteArray(8, '\0')},
        {"empty", QByteArray(), Kind::TransferFailure, {}, QByteArray(RecordSize, '\0')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        const QString file = writeFile(QStringLiteral("tiny.p32"), row.content);
        auto &printer = plug();
        EXPECT_EQ(flash(file), row.outcome);
        EXPECT_EQ(view->maximum, 0);
        EXPECT_EQ(view->values, QList<int>{0});
        EXPECT_EQ(view->captions, row.captions);
        EXPECT_TRUE(recordBytes(printer).startsWith(row.firstSent));
    }
}

// Every way the reflash ends, as the value the front ends render: its kind,
// the error code and the byte behind it, how far the printer got, and the
// exit status and record words the outcome table gives it.
TEST_F(ReflashTest, EveryOutcomeAsAValue)
{
    struct Row
    {
        const char *name;
        sim::Options printer;
        int stopAfter;
        Kind kind;
        int errorCode;
        int unexpectedByte;
        qint64 acknowledged;
        qint64 failingRecord;
        Outcome::Stage stage;
        int exitStatus;
        const char *words;
    };
    const auto with = [](auto change) {
        sim::Options o;
        change(o);
        return o;
    };
    const auto fault = [](sim::Step step, sim::FaultKind kind, int record = -1) {
        sim::Fault f;
        f.step = step;
        f.kind = kind;
        f.record = record;
        return f;
    };
    using S = Outcome::Stage;
    const Row rows[] = {
        {"silence after M", with([&](sim::Options &o) {
             o.faults << fault(sim::Step::DownloadRequest, sim::FaultKind::Silence);
         }),
         -1, Kind::Error1, 1, -1, 0, -1, S::NothingSent, 11, "Error code: #0001"},
        {"M answered with A", with([&](sim::Options &o) {
             o.faults << fault(sim::Step::DownloadRequest, sim::FaultKind::WrongByte);
         }),
         -1, Kind::Error2, 2, 'A', 0, -1, S::NothingSent, 12, "Error code: #0002"},
        {"silence after the access sequence", with([&](sim::Options &o) {
             o.faults << fault(sim::Step::Access, sim::FaultKind::Silence);
         }),
         -1, Kind::Error3, 3, -1, 0, -1, S::BiosMonitor, 13, "Error code: #0003"},
        {"access refused", with([&](sim::Options &o) {
             o.faults << fault(sim::Step::Access, sim::FaultKind::WrongByte);
         }),
         -1, Kind::Error4, 4, -1, 0, -1, S::BiosMonitor, 14, "Error code: #0004"},
        {"record 3 refused three times", with([&](sim::Options &o) {
             o.faults << fault(sim::Step::Record, sim::FaultKind::WrongByte, 3);
         }),
         -1, Kind::TransferFailure, 0, -1, 3, 3, S::RecordsSent, 15, "transfer failure"},
        {"finish at the end of the file",
         {},
         -1,
         Kind::FinishEndOfFile,
         0,
         -1,
         5,
         -1,
         S::RecordsSent,
         10,
         "finished at the end of the file, without confirmation"},
        {"finish confirmed at the third record", with([](sim::Options &o) { o.finishAfter = 3; }),
         -1, Kind::FinishConfirmed, 0, -1, 3, -1, S::RecordsSent, 0,
         "finished, confirmed by the printer"},
        {"stopped before anything was sent",
         {},
         0,
         Kind::Interrupted,
         0,
         -1,
         0,
         -1,
         S::NothingSent,
         128,
         "interrupted"},
        {"stopped after two records",
         {},
         2,
         Kind::Interrupted,
         0,
         -1,
         2,
         -1,
         S::RecordsSent,
         128,
         "interrupted"},
        // The link drops with the answer to record 1 on its way: one record counts.
        {"port lost after record 1", with([](sim::Options &o) { o.dropAfterRecord = 1; }), -1,
         Kind::PlatformFailure, 0, -1, 1, -1, S::RecordsSent, 1, "port or file failure"},
    };
    const QString file = writeFile(QStringLiteral("fw.p32"), makeRecords(5));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        plug(row.printer);

        EXPECT_EQ(flash(file, row.stopAfter), row.kind);
        EXPECT_EQ(last.kind, row.kind);
        EXPECT_EQ(last.errorCode, row.errorCode);
        EXPECT_EQ(last.unexpectedByte, row.unexpectedByte);
        EXPECT_EQ(last.recordsAcknowledged, row.acknowledged);
        EXPECT_EQ(last.recordsChecked, 5);
        EXPECT_EQ(last.failingRecord, row.failingRecord);
        EXPECT_EQ(last.stage, row.stage);
        EXPECT_EQ(last.reason.isEmpty(), row.kind != Kind::PlatformFailure);
        EXPECT_FALSE(last.fileChanged);
        EXPECT_EQ(reflash::outcomeInfo(row.kind).exitStatus, row.exitStatus);
        EXPECT_EQ(QLatin1String(reflash::outcomeInfo(row.kind).words), QLatin1String(row.words));

        // Progress: one event per acknowledged record, counting up to what
        // the outcome says, on the delay clock.
        const QList<reflash::Progress> &steps = view->steps;
        const qint64 progressed =
            row.kind == Kind::FinishConfirmed ? row.acknowledged - 1 : row.acknowledged;
        ASSERT_EQ(steps.size(), progressed);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].acknowledged, i + 1);
            EXPECT_EQ(steps[i].total, 5);
            // No record was repeated before these.
            EXPECT_EQ(steps[i].bytes, (i + 1) * RecordSize);
            if (i > 0) {
                EXPECT_GE(steps[i].elapsedMs, steps[i - 1].elapsedMs);
            }
        }
        EXPECT_LE(steps.isEmpty() ? 0 : steps.back().elapsedMs, last.loopMs);
    }
}

// Every outcome has its row in the one table, and no two rows share a kind.
TEST(OutcomeTable, OneRowForEachKind)
{
    qsizetype count = 0;
    const reflash::OutcomeInfo *table = reflash::outcomeTable(&count);
    QSet<int> kinds;
    for (qsizetype i = 0; i < count; ++i) {
        EXPECT_FALSE(kinds.contains(int(table[i].kind)));
        kinds.insert(int(table[i].kind));
        EXPECT_EQ(&reflash::outcomeInfo(table[i].kind), &table[i]);
        EXPECT_GT(qstrlen(table[i].words), 0u);
        EXPECT_GT(qstrlen(table[i].meaning), 0u);
    }
    EXPECT_EQ(kinds.size(), int(Kind::NoneFound) + 1);
}

} // namespace
