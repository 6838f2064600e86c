// Every step of the dialogue with the printer, under every fault the printer
// model can put on it: what detection or the reflash makes of it, how much
// time it costs, and that the program can go on afterwards.
//
// One printer on COM1, as detection would find it: 9600 baud, configuration
// byte 0x03 (XON/XOFF at 9600). Detection runs through the automatic search
// and through Detect Printer by hand; the reflash through writeFirmware with
// the port as detection leaves it. Each row then plugs a healthy printer into
// the same port and runs a new search and a new update on the same rig: the
// port object and the clock must not keep anything of the fault.

#include "OpenFiles.h"
#include "UncheckedFirmware.h"
#include "VirtualRig.h"
#include "detect/Detector.h"
#include "firmware/FirmwareWriter.h"
#include "reflash/Reflasher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace zudezir;
using detect::Detector;
using reflash::Reflasher;
using zudezir::testing::fileHeldOpen;
using zudezir::testing::VirtualRig;
using Outcome = reflash::Outcome::Kind;
using Kind = sim::FaultKind;

namespace {

constexpr int Records = 10;
const QString Found = QStringLiteral("ZUDEZIR TEST PRINTER V1.0    found on COM 1 at 9600 bauds");
const QString NotHere = QStringLiteral("No printer found on COM 1 at 9600 bauds");
const QString NoPrinter = QStringLiteral("No printer found");
// The printer's port failed: the search says that it could not use it.
const QString PortFailed = QStringLiteral("No printer found; COM1 could not be used");

class DetectRecorder : public detect::DetectView
{
public:
    void setStatus(const QString &text) override { status = text; }
    void selectHandshake(serial::Handshake h) override
    {
        handshake = zudezir::testing::handshakeListIndex(h);
    }
    void portFailed(const serial::PortError &e) override { failures << e.reason(); }
    void showError(const QString &text) override { failures << text; }
    void showBiosMessage(const QString &) override { ++biosMessages; }

    QString status;
    int handshake = -1;
    QStringList failures;
    int biosMessages = 0;
};

class ReflashRecorder : public reflash::ReflashView
{
public:
    ReflashRecorder(serial::MSComm &comm, QString file) : m_comm(comm), m_file(std::move(file)) {}

    void outcome(const reflash::Outcome &o) override
    {
        ++outcomes;
        message = o.errorCode ? o.message() : o.reason;
        closedAtOutcome = !m_comm.PortOpen() && !fileHeldOpen(m_file);
    }

    int outcomes = 0;
    QString message;
    bool closedAtOutcome = false;

private:
    serial::MSComm &m_comm;
    QString m_file;
};

// The steps of the dialogue, in the order a whole update meets them.
enum class Stage {
    Wake,
    BiosContact,
    SpeedSearch,
    Identify,
    Presence,
    Config,
    BiosEntry,
    DownloadRequest,
    Access,
    FirstRecord,
    MiddleRecord,
    LastRecord,
};

const char *stageName(Stage s)
{
    switch (s) {
    case Stage::Wake:
        return "wake-up";
    case Stage::BiosContact:
        return "BIOS contact";
    case Stage::SpeedSearch:
        return "speed search";
    case Stage::Identify:
        return "identification";
    case Stage::Presence:
        return "presence query";
    case Stage::Config:
        return "configuration query";
    case Stage::BiosEntry:
        return "BIOS entry";
    case Stage::DownloadRequest:
        return "\"M\"";
    case Stage::Access:
        return "access sequence";
    case Stage::FirstRecord:
        return "first record";
    case Stage::MiddleRecord:
        return "middle record";
    case Stage::LastRecord:
        return "last record";
    }
    return "?";
}

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Silence:
        return "silence";
    case Kind::WrongByte:
        return "wrong byte";
    case Kind::ExtraBytes:
        return "extra bytes";
    case Kind::Late:
        return "400 ms late";
    case Kind::DropLink:
        return "link dropped";
    }
    return "?";
}

sim::Fault faultFor(Stage stage, Kind kind)
{
    sim::Fault f;
    f.kind = kind;
    f.lateMs = 400;
    switch (stage) {
    case Stage::Wake:
        f.step = sim::Step::Wake;
        break;
    case Stage::BiosContact:
        f.step = sim::Step::BiosContact;
        break;
    case Stage::SpeedSearch:
    case Stage::Presence:
        f.step = sim::Step::Presence;
        break;
    case Stage::Identify:
        f.step = sim::Step::Identify;
        break;
    case Stage::Config:
        f.step = sim::Step::Config;
        break;
    case Stage::BiosEntry:
        f.step = sim::Step::BiosEntry;
        break;
    case Stage::DownloadRequest:
        f.step = sim::Step::DownloadRequest;
        break;
    case Stage::Access:
        f.step = sim::Step::Access;
        break;
    case Stage::FirstRecord:
        f.step = sim::Step::Record;
        f.record = 0;
        break;
    case Stage::MiddleRecord:
        f.step = sim::Step::Record;
        f.record = Records / 2;
        break;
    case Stage::LastRecord:
        f.step = sim::Step::Record;
        f.record = Records - 1;
        break;
    }
    return f;
}

enum class Path { Search, ByHand, Reflash };

// What a row must give. Detection: the last status text, the printer-found
// flag, the handshake the configuration byte selected (-1: none). Reflash:
// the outcome and its message (for a port failure, a piece of the reason).
// Both: whether a port failure was reported in plain words, and the virtual
// time the run may take at most.
struct Row
{
    Stage stage;
    Kind kind;
    Path path;
    QString text;
    bool found = false;
    int handshake = -1;
    Outcome outcome = Outcome::FinishEndOfFile;
    bool portFailure = false;
    qint64 boundMs = 0;
    // The printer's answers come one byte a millisecond, as over a line
    // where the adapter hands over each byte on its own, instead of in one
    // piece: extra bytes then trail behind the answer.
    bool paced = false;
};

Row search(Stage s, Kind k, QString status, bool found, int handshake, bool portFailure,
           qint64 boundMs)
{
    return {s, k, Path::Search, std::move(status), found, handshake, {}, portFailure, boundMs};
}
Row byHand(Stage s, Kind k, QString status, bool found, int handshake, bool portFailure,
           qint64 boundMs)
{
    return {s, k, Path::ByHand, std::move(status), found, handshake, {}, portFailure, boundMs};
}
Row flash(Stage s, Kind k, Outcome outcome, QString message, qint64 boundMs)
{
    return {s,      k,  Path::Reflash, std::move(message),
            false,  -1, outcome,       outcome == Outcome::PlatformFailure,
            boundMs};
}

Row paced(Stage s, Outcome outcome, QString message, qint64 boundMs)
{
    Row row = flash(s, Kind::ExtraBytes, outcome, std::move(message), boundMs);
    row.paced = true;
    return row;
}

// Virtual time of a search with COM1 alone: 1000 ms after the wake-up, an
// unanswered BIOS contact (one input wait, 310 ms), 100 ms for each of the
// five speeds above 9600, 300 ms at 9600, then the identification
// (250 + 100 + 100 ms).
constexpr qint64 Wait = 310;
constexpr qint64 ToSpeedSearch = 1000 + Wait;
constexpr qint64 To9600 = ToSpeedSearch + 5 * 100;
constexpr qint64 SearchFound = To9600 + 300 + 450;
constexpr qint64 SearchNothing = ToSpeedSearch + 9 * 100;

std::vector<Row> matrix()
{
    using S = Stage;
    const QString idExtra =
        QStringLiteral("ZUDEZIR TEST PRINTER V1.0\rU    found on COM 1 at 9600 bauds");
    const QString idWrong = QStringLiteral("    found on COM 1 at 9600 bauds");
    const QString gone = QStringLiteral("stopped working");
    const QString e1 = QStringLiteral("Error code: #0001");
    return {
        // The wake-up NUL is never answered and its port is closed at once:
        // whatever comes back is lost. A link that drops takes the port away.
        search(S::Wake, Kind::Silence, Found, true, 0, false, SearchFound),
        search(S::Wake, Kind::WrongByte, Found, true, 0, false, SearchFound),
        search(S::Wake, Kind::ExtraBytes, Found, true, 0, false, SearchFound),
        search(S::Wake, Kind::Late, Found, true, 0, false, SearchFound),
        search(S::Wake, Kind::DropLink, PortFailed, false, -1, true, 1000),

        // A printer in its BIOS monitor: only a lone CAN in time is its echo.
        // It answers nothing in the speed search.
        search(S::BiosContact, Kind::Silence, NoPrinter, false, -1, false, SearchNothing),
        search(S::BiosContact, Kind::WrongByte, NoPrinter, false, -1, false, 1000 + 900),
        search(S::BiosContact, Kind::ExtraBytes, NoPrinter, false, -1, false, 1000 + 900),
        // The late CAN lands in the first presence query at 115200, which
        // the second query then rules out.
        search(S::BiosContact, Kind::Late, NoPrinter, false, -1, false, SearchNothing + 200),
        search(S::BiosContact, Kind::DropLink, PortFailed, false, -1, true, 1000),

        // Presence queries of the speed search (the fault stays on for the
        // identification's own query too).
        search(S::SpeedSearch, Kind::Silence, NoPrinter, false, -1, false, SearchNothing),
        // Only the count of bytes matters, not their value.
        search(S::SpeedSearch, Kind::WrongByte, Found, true, 0, false, SearchFound),
        search(S::SpeedSearch, Kind::ExtraBytes, NoPrinter, false, -1, false, SearchNothing),
        // The late answer lands in the query at 1200; the second query there
        // rules it out.
        search(S::SpeedSearch, Kind::Late, NoPrinter, false, -1, false, SearchNothing + 200),
        search(S::SpeedSearch, Kind::DropLink, PortFailed, false, -1, true, To9600 + 100),

        // The identification, at the end of the search and by hand.
        search(S::Identify, Kind::Silence, NotHere, false, -1, false, To9600 + 300 + 250),
        search(S::Identify, Kind::WrongByte, idWrong, true, 0, false, SearchFound),
        search(S::Identify, Kind::ExtraBytes, idExtra, true, 0, false, SearchFound),
        search(S::Identify, Kind::Late, NotHere, false, -1, false, To9600 + 300 + 250),
        search(S::Identify, Kind::DropLink, PortFailed, false, -1, true, To9600 + 300 + 250),
        byHand(S::Identify, Kind::Silence, NotHere, false, -1, false, 250),
        byHand(S::Identify, Kind::WrongByte, idWrong, true, 0, false, 450),
        byHand(S::Identify, Kind::ExtraBytes, idExtra, true, 0, false, 450),
        byHand(S::Identify, Kind::Late, NotHere, false, -1, false, 250),
        byHand(S::Identify, Kind::DropLink, NotHere, false, -1, true, 250),

        // The identification's presence query, by hand (in the search the
        // speed search meets the fault first). Surplus bytes stay waiting,
        // and the first of them (0x00) is taken for the configuration byte.
        byHand(S::Presence, Kind::Silence, Found, true, 0, false, 450),
        byHand(S::Presence, Kind::WrongByte, Found, true, 0, false, 450),
        byHand(S::Presence, Kind::ExtraBytes, Found, true, 1, false, 450),
        byHand(S::Presence, Kind::Late, Found, true, 0, false, 450),
        byHand(S::Presence, Kind::DropLink, NotHere, false, -1, true, 350),

        // The configuration byte: anything but 0x03 in time means hardware
        // flow control ("DSR/DTR Mode").
        search(S::Config, Kind::Silence, Found, true, 1, false, SearchFound),
        search(S::Config, Kind::WrongByte, Found, true, 1, false, SearchFound),
        search(S::Config, Kind::ExtraBytes, Found, true, 0, false, SearchFound),
        search(S::Config, Kind::Late, Found, true, 1, false, SearchFound),
        search(S::Config, Kind::DropLink, PortFailed, false, -1, true, SearchFound),
        byHand(S::Config, Kind::Silence, Found, true, 1, false, 450),
        byHand(S::Config, Kind::WrongByte, Found, true, 1, false, 450),
        byHand(S::Config, Kind::ExtraBytes, Found, true, 0, false, 450),
        byHand(S::Config, Kind::Late, Found, true, 1, false, 450),
        byHand(S::Config, Kind::DropLink, NotHere, false, -1, true, 450),

        // The BIOS entry is not answered: a printer that does not enter its
        // monitor is met by silence after "M". Bytes it sends back anyway
        // reach the port after it has been opened again at 57600 (the input
        // is not emptied first) and stand in for the echo of "M".
        flash(S::BiosEntry, Kind::Silence, Outcome::Error1, e1, Wait),
        flash(S::BiosEntry, Kind::WrongByte, Outcome::Error2,
              QStringLiteral("Error code: #0002 + *"), 0),
        flash(S::BiosEntry, Kind::ExtraBytes, Outcome::Error2,
              QStringLiteral("Error code: #0002 + U"), 0),
        flash(S::BiosEntry, Kind::Late, Outcome::FinishEndOfFile, {}, 0),
        flash(S::BiosEntry, Kind::DropLink, Outcome::PlatformFailure, QStringLiteral("not there"),
              0),

        // "M": a reply of several bytes is judged by its first byte.
        flash(S::DownloadRequest, Kind::Silence, Outcome::Error1, e1, Wait),
        flash(S::DownloadRequest, Kind::WrongByte, Outcome::Error2,
              QStringLiteral("Error code: #0002 + A"), 0),
        flash(S::DownloadRequest, Kind::ExtraBytes, Outcome::FinishEndOfFile, {}, 0),
        flash(S::DownloadRequest, Kind::Late, Outcome::Error1, e1, Wait),
        flash(S::DownloadRequest, Kind::DropLink, Outcome::PlatformFailure, gone, 0),

        flash(S::Access, Kind::Silence, Outcome::Error3, QStringLiteral("Error code: #0003"), Wait),
        flash(S::Access, Kind::WrongByte, Outcome::Error4, QStringLiteral("Error code: #0004"), 0),
        flash(S::Access, Kind::ExtraBytes, Outcome::FinishEndOfFile, {}, 0),
        flash(S::Access, Kind::Late, Outcome::Error3, QStringLiteral("Error code: #0003"), Wait),
        flash(S::Access, Kind::DropLink, Outcome::PlatformFailure, gone, 0),

        // Records: three attempts each. A late acknowledgement costs one
        // wait; the printer has taken the record meanwhile, so it refuses
        // the second copy (checked as the next record) and the third.
        flash(S::FirstRecord, Kind::Silence, Outcome::TransferFailure, {}, 3 * Wait),
        flash(S::FirstRecord, Kind::WrongByte, Outcome::TransferFailure, {}, 0),
        flash(S::FirstRecord, Kind::ExtraBytes, Outcome::FinishEndOfFile, {}, 0),
        flash(S::FirstRecord, Kind::Late, Outcome::TransferFailure, {}, Wait),
        flash(S::FirstRecord, Kind::DropLink, Outcome::PlatformFailure, gone, 0),
        flash(S::MiddleRecord, Kind::Silence, Outcome::TransferFailure, {}, 3 * Wait),
        flash(S::MiddleRecord, Kind::WrongByte, Outcome::TransferFailure, {}, 0),
        flash(S::MiddleRecord, Kind::ExtraBytes, Outcome::FinishEndOfFile, {}, 0),
        flash(S::MiddleRecord, Kind::Late, Outcome::TransferFailure, {}, Wait),
        flash(S::MiddleRecord, Kind::DropLink, Outcome::PlatformFailure, gone, 0),
        flash(S::LastRecord, Kind::Silence, Outcome::TransferFailure, {}, 3 * Wait),
        flash(S::LastRecord, Kind::WrongByte, Outcome::TransferFailure, {}, 0),
        flash(S::LastRecord, Kind::ExtraBytes, Outcome::FinishEndOfFile, {}, 0),
        flash(S::LastRecord, Kind::Late, Outcome::TransferFailure, {}, Wait),
        flash(S::LastRecord, Kind::DropLink, Outcome::PlatformFailure, gone, 0),

        // Extra bytes that trail behind the answer are read as the answer to
        // the next command. After "M" they make the access look refused.
        // After the access sequence or a record the program stays one answer
        // behind for the rest of the transfer: each record goes out two or
        // three times and the printer refuses the copies (it checks a copy
        // as the next record). With this printer every record still gets
        // through; a one-byte answer cannot tell a late byte from a reply,
        // so this is the price of the protocol, not a fault of the program.
        paced(S::BiosEntry, Outcome::Error2, QStringLiteral("Error code: #0002 + U"), 1),
        paced(S::DownloadRequest, Outcome::Error4, QStringLiteral("Error code: #0004"), 2),
        paced(S::Access, Outcome::FinishEndOfFile, {}, 3 * Records),
        paced(S::FirstRecord, Outcome::FinishEndOfFile, {}, 3 * Records),
        paced(S::MiddleRecord, Outcome::FinishEndOfFile, {}, 3 * Records),
        paced(S::LastRecord, Outcome::FinishEndOfFile, {}, 3 * Records),
    };
}

// Where the faulty printer sits: COM1, the only port there is.
class Bench
{
public:
    explicit Bench(const QString &firmware) : m_file(firmware), rig({1}) {}

    void plug(sim::Options options)
    {
        zudezir::testing::PrinterPeer &peer = rig.plugPrinter(1, std::move(options));
        model = &peer.model();
    }
    // Answers reach the port one byte a millisecond.
    void plugPaced(sim::Options options)
    {
        zudezir::testing::PrinterPeer &peer = rig.plugPrinter(1, std::move(options));
        peer.setByteSpacing(1);
        model = &peer.model();
    }

    // The reflash of a printer as detection found it: by default on COM1 at
    // 9600 with hardware handshake.
    Outcome reflash(ReflashRecorder &view,
                    const detect::Detection &found = zudezir::testing::detectionAt(1, 9600))
    {
        Reflasher reflasher(rig.session, view);
        return zudezir::testing::writeUncheckedFirmware(reflasher, found, m_file).kind;
    }

private:
    QString m_file;

public:
    VirtualRig rig;
    const sim::PrinterModel *model = nullptr;
};

TEST(FaultMatrix, EveryStepUnderEveryFault)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray payload;
    for (int i = 0; i < Records * 11; ++i)
        payload.append(static_cast<char>((i * 31 + 7) & 0xFF));
    const QByteArray records = firmware::scrambledRecords(payload);
    const QString file = dir.filePath(QStringLiteral("fw.p32"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(records);
    }

    for (const Row &row : matrix()) {
        const char *path = row.path == Path::Search   ? "search"
                           : row.path == Path::ByHand ? "by hand"
                                                      : "reflash";
        SCOPED_TRACE(std::string(stageName(row.stage)) + ", " + kindName(row.kind) +
                     (row.paced ? " (trailing)" : "") + ", " + path);

        Bench bench(file);
        VirtualRig &rig = bench.rig;
        sim::Options options;
        options.bios = row.stage == Stage::BiosContact;
        options.faults = {faultFor(row.stage, row.kind)};
        if (row.paced)
            bench.plugPaced(options);
        else
            bench.plug(options);
        DetectRecorder detectView;
        Detector detector(rig.session, detectView);

        const qint64 start = rig.clock.nowMs();
        if (row.path == Path::Reflash) {
            ReflashRecorder view(*rig.comm, file);
            EXPECT_EQ(bench.reflash(view), row.outcome);
            EXPECT_EQ(view.outcomes, 1);
            EXPECT_TRUE(view.closedAtOutcome);
            if (row.outcome == Outcome::PlatformFailure) {
                EXPECT_TRUE(view.message.contains(row.text)) << view.message.toStdString();
            } else {
                EXPECT_EQ(view.message, row.text);
            }
            // A finish is never a false success: the printer took it all.
            if (row.outcome == Outcome::FinishEndOfFile) {
                EXPECT_EQ(bench.model->recordsAccepted(), Records);
            }
        } else {
            const std::optional<detect::Detection> found =
                row.path == Path::Search
                    ? detector.searchAllPorts()
                    : detector.detectOnPort(1, 9600, zudezir::testing::handshakeAt(1));
            EXPECT_EQ(detectView.status, row.text);
            EXPECT_EQ(found.has_value(), row.found);
            EXPECT_FALSE(found && found->biosMonitor);
            EXPECT_EQ(detectView.biosMessages, 0);
            EXPECT_EQ(detectView.handshake, row.handshake);
            EXPECT_EQ(detectView.failures.size(), row.portFailure ? 1 : 0)
                << detectView.failures.join(QLatin1Char('|')).toStdString();
            for (const QString &failure : detectView.failures)
                EXPECT_TRUE(failure.contains(QStringLiteral("vcom1"))) << failure.toStdString();
        }
        const qint64 took = rig.clock.nowMs() - start;
        EXPECT_LE(took, row.boundMs);
        EXPECT_FALSE(rig.comm->PortOpen());
        EXPECT_FALSE(fileHeldOpen(file));

        // The program goes on: a healthy printer on the same port is found
        // by a new search and takes the whole file.
        bench.plug({});
        DetectRecorder againView;
        Detector again(rig.session, againView);
        const std::optional<detect::Detection> found = again.searchAllPorts();
        EXPECT_EQ(againView.status, Found);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(againView.failures.isEmpty());
        ReflashRecorder view(*rig.comm, file);
        EXPECT_EQ(bench.reflash(view, *found), Outcome::FinishEndOfFile);
        EXPECT_EQ(bench.model->recordsAccepted(), Records);
        EXPECT_FALSE(rig.comm->PortOpen());
        EXPECT_FALSE(fileHeldOpen(file));
    }
}

} // namespace
