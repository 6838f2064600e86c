// The reflash against the printer model in virtual time: the bytes the
// printer receives, with the line settings they were sent at, what the view
// is told, and that port and file end closed whatever happens.
#include "reflash/Reflasher.h"

#include "OpenFiles.h"
#include "VirtualRig.h"
#include "firmware/FirmwareWriter.h"
#include "firmware/Scramble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zudezir;
using reflash::Reflasher;
using zudezir::testing::fileHeldOpen;
using zudezir::testing::PrinterPeer;
using zudezir::testing::VirtualRig;
using Outcome = Reflasher::Outcome;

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
    void setProgress(int percent, qint64) override
    {
        captions << Reflasher::percentCaption(percent);
    }
    void showErrorCode(const QString &m) override { outcome(QStringLiteral("error"), m); }
    void transferError() override { outcome(QStringLiteral("transfer failure")); }
    void finishConfirmed() override { outcome(QStringLiteral("finish confirmed")); }
    void finishEndOfFile() override { outcome(QStringLiteral("finish end of file")); }
    void platformError(const QString &reason, bool started) override
    {
        transferStarted = started;
        outcome(QStringLiteral("platform"), reason);
    }

    QStringList events;
    QList<int> values;
    QStringList captions;
    int maximum = -1;
    QString message;
    bool transferStarted = false;
    int outcomes = 0;
    bool portOpenAtOutcome = true;
    bool fileOpenAtOutcome = true;

private:
    void outcome(const QString &what, const QString &text = {})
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
        options.bios = options.bios || rig().session.biosMonitor;
        return rig().plugPrinter(1, std::move(options));
    }

    // Runs the reflash with a recording view and checks what holds in every
    // outcome: exactly one outcome, told with port and file already closed,
    // both still closed afterwards.
    Outcome flash(const QString &file)
    {
        view = std::make_unique<RecordingView>(*rig().comm, file);
        reflasher = std::make_unique<Reflasher>(rig().session, *view);
        const Outcome outcome = reflasher->writeFirmware(file);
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

    EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);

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
    EXPECT_EQ(reflasher->stats().records, 5);
    EXPECT_EQ(reflasher->stats().bytesSent, 5 * RecordSize);
    EXPECT_EQ(view->events.last(), QStringLiteral("finish end of file"));
}

TEST_F(ReflashTest, PrinterInBiosMonitorGetsOnlyMAt57600)
{
    rig().session.biosMonitor = true;
    const QByteArray records = makeRecords(3);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    auto &printer = plug();

    EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);

    const auto &log = printer.model().log();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].line.baud, 57600);
    EXPECT_EQ(log[0].line.handshaking, 0);
    EXPECT_EQ(log[0].bytes, QByteArray("M") + Reflasher::accessSequence() + records);
    EXPECT_EQ(rig().line->openCount(Device), 1);
    EXPECT_TRUE(rig().session.biosMonitor) << "the flag belongs to detection";
}

// Failures before the first record: an error code, the port closed, no
// record sent, the file never opened.
TEST_F(ReflashTest, DownloadRequestFailuresGiveTheirErrorCodes)
{
    struct Row
    {
        const char *name;
        sim::Fault fault;
        Outcome outcome;
        QString message;
        QByteArray lastSent; // the printer received nothing after this
    };
    const Row rows[] = {
        {"silence after M",
         {sim::Step::DownloadRequest, sim::FaultKind::Silence},
         Outcome::Error1,
         QStringLiteral("Error code: #0001"),
         QByteArray("\x1BM")},
        {"printer ignores the BIOS entry",
         {sim::Step::BiosEntry, sim::FaultKind::Silence},
         Outcome::Error1,
         QStringLiteral("Error code: #0001"),
         QByteArray("\x1BM")},
        {"M answered 0x41",
         {sim::Step::DownloadRequest, sim::FaultKind::WrongByte},
         Outcome::Error2,
         QStringLiteral("Error code: #0002 + A"),
         QByteArray("\x1BM")},
        {"silence after access",
         {sim::Step::Access, sim::FaultKind::Silence},
         Outcome::Error3,
         QStringLiteral("Error code: #0003"),
         Reflasher::accessSequence()},
        {"access refused",
         {sim::Step::Access, sim::FaultKind::WrongByte},
         Outcome::Error4,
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
        EXPECT_EQ(reflasher->stats().bytesSent, 0);
    }
}

// A printer that answers "M" (or anything) with a byte other than 77 shows
// that byte as a character, whatever its value.
TEST_F(ReflashTest, ErrorTwoShowsTheReplyByteAsOneCharacter)
{
    EXPECT_EQ(Reflasher::errorMessage(Outcome::Error2, 0x41),
              QStringLiteral("Error code: #0002 + A"));
    const QString high = Reflasher::errorMessage(Outcome::Error2, 0xE9);
    EXPECT_EQ(high.size(), 21);
    EXPECT_EQ(high.back().unicode(), 0xE9);
    // The byte is read in the pages' code page, windows-1252, as the
    // printer's identification is.
    EXPECT_EQ(Reflasher::errorMessage(Outcome::Error2, 0x80).back(), QChar(0x20AC));
    EXPECT_EQ(Reflasher::errorMessage(Outcome::Error2, 0x93).back(), QChar(0x201C));
    EXPECT_EQ(Reflasher::errorMessage(Outcome::Error2, 0x81).back(), QChar(0x81));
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

    EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);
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

    EXPECT_EQ(flash(file), Outcome::FinishConfirmed);
    EXPECT_EQ(view->events.last(), QStringLiteral("finish confirmed"));
    EXPECT_EQ(recordBytes(printer), records.left(RecordSize));
    EXPECT_TRUE(view->captions.isEmpty()) << "the confirmed record is not counted as acknowledged";
    EXPECT_EQ(reflasher->stats().records, 1);
}

TEST_F(ReflashTest, ConfirmationInTheMiddleLeavesTheRestUnsent)
{
    const QByteArray records = makeRecords(10);
    const QString file = writeFile(QStringLiteral("fw.p32"), records);
    sim::Options options;
    options.finishAfter = 4;
    auto &printer = plug(options);

    EXPECT_EQ(flash(file), Outcome::FinishConfirmed);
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

    EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);
    EXPECT_EQ(recordBytes(printer), rec(0) + rec(1) + rec(2) + rec(2) + rec(2) + rec(3) + rec(3) +
                                        rec(3) + rec(4) + rec(5));
    EXPECT_EQ(reflasher->stats().records, 6);
    EXPECT_EQ(reflasher->stats().bytesSent, 10 * RecordSize);
    // Two silent attempts cost two whole input waits, 31 polls of 10 ms each.
    EXPECT_EQ(reflasher->stats().loopMs, 2 * 310);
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
        EXPECT_EQ(flash(file), Outcome::TransferFailure);
        EXPECT_EQ(view->events.last(), QStringLiteral("transfer failure"));
        const QByteArray second = records.mid(RecordSize, RecordSize);
        EXPECT_EQ(recordBytes(printer), records.left(RecordSize) + second + second + second);
        EXPECT_EQ(reflasher->stats().records, 1);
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
        EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);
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

        EXPECT_EQ(flash(file), Outcome::FinishEndOfFile);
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

// The file kind is told by the path alone, letter case included: a ".FIR"
// file's header goes out as records, and the printer refuses the first one.
TEST_F(ReflashTest, CapitalFirPathHasNoHeader)
{
    const QByteArray header = firHeader();
    const QString file = writeFile(QStringLiteral("fw.FIR"), header + makeRecords(20));
    auto &printer = plug();

    EXPECT_EQ(flash(file), Outcome::TransferFailure);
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
    QByteArray shortHeader = firHeader();
    shortHeader.truncate(shortHeader.indexOf("Reserved"));
    const QString truncatedFir = writeFile(QStringLiteral("short.fir"), shortHeader);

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
        {".fir header ends early",
         truncatedFir,
         [&] { plug(); },
         QStringLiteral("header"),
         false,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        row.arrange();
        EXPECT_EQ(flash(row.file), Outcome::PlatformFailure);
        EXPECT_EQ(view->events.last(), QStringLiteral("platform"));
        EXPECT_TRUE(view->message.contains(row.reasonContains)) << qPrintable(view->message);
        EXPECT_EQ(view->transferStarted, row.transferStarted);
        EXPECT_EQ(reflasher->stats().bytesSent, row.recordsReceived.size());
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
        Outcome outcome;
        QStringList captions;
        QByteArray firstSent;
    };
    const Row rows[] = {
        {"12 bytes that make a record with a zero",
         whole.left(12),
         Outcome::FinishEndOfFile,
         {QStringLiteral(" 100%")},
         whole},
        {"5 bytes of text",
         QByteArray("hello"),
         Outcome::TransferFailure,
         {},
         QByteArray("hello") + QByteArray(8, '\0')},
        {"empty", QByteArray(), Outcome::TransferFailure, {}, QByteArray(RecordSize, '\0')},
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

} // namespace
