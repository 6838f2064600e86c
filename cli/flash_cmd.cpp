#include "flash_cmd.h"
#include "doctor_cmd.h"

#include "CliContext.h"
#include "detect_cmd.h"
#include "firmware/CheckedFirmware.h"
#include "firmware/FirmwareFile.h"
#include "firmware/Scramble.h"
#include "history/UpdateLog.h"
#include "history/VisibleText.h"
#include "reflash/Reflasher.h"
#include "verify_info.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace zudezir;
using history::visible;
using reflash::Reflasher;

namespace {

constexpr int ExitUsage = history::ExitUsage;
constexpr int ExitNoPrinter = history::ExitNoPrinter;
constexpr int ExitBadFile = history::ExitBadFile;

const char FlashUsage[] =
    "Usage: zudezir-cli flash FILE [--port P --speed S [--handshake xonxoff|hardware]] "
    "[--trace]\n"
    "\n"
    "Verifies FILE (.p32, or .fir with its header), finds the printer and writes the\n"
    "firmware into it. Without --port the printer is searched on every port and speed,\n"
    "as Start does; with --port and --speed one detection exchange is made there, as\n"
    "Detect Printer does (handshake hardware unless told otherwise).\n"
    "P is COM1 to COM6, or a device path that then serves as COM1.\n"
    "S is one of 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200.\n"
    "--trace shows every byte sent and received on standard error.\n"
    "\n"
    "Progress and errors go to standard error; the outcome and a summary line\n"
    "\"records=N bytes=N seconds=S.mmm rate=N B/s\" to standard output. Each run\n"
    "adds a line to the update record (zudezir-cli history).\n"
    "\n"
    "Exit status: 0 finished, confirmed by the printer; 10 finished at the end of the\n"
    "file without confirmation; 11 to 14 Error code #0001 to #0004; 15 transfer\n"
    "failure (a record refused three times, or FILE changed during the transfer);\n"
    "3 corrupt or unreadable file (nothing sent); 2 no printer found; 1 usage, port\n"
    "or file error, or FILE changed before any record was sent; 128+N stopped by\n"
    "signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT).\n";

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// The terminal's width: the window's own size, else COLUMNS, else 80.
int terminalColumns()
{
#ifdef TIOCGWINSZ
    struct winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

// "1:05" or "1:02:05".
QString clockText(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString ms = QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QStringLiteral("%1:%2").arg(h).arg(ms.rightJustified(5, QLatin1Char('0'))) : ms;
}

// What each error code means and what to try, as the instruction page for
// error codes says it.
QString errorCodeAdvice(const QString &message)
{
    using Outcome = Reflasher::Outcome;
    Outcome outcome = Outcome::PlatformFailure;
    for (Outcome code : {Outcome::Error1, Outcome::Error2, Outcome::Error3, Outcome::Error4})
        if (message.startsWith(Reflasher::errorMessage(code).left(17))) outcome = code;
    switch (outcome) {
    case Reflasher::Outcome::Error1:
        return QStringLiteral(
            "no answer to the download request (\"M\"): the printer is not in its BIOS monitor, "
            "the cable is loose, or the printer is off; check the cable and the power, then run "
            "the update again");
    case Reflasher::Outcome::Error2:
        return QStringLiteral(
            "the printer answered the download request with another byte (shown after the "
            "code): it did not enter its BIOS monitor; switch it off and on, then run the update "
            "again");
    case Reflasher::Outcome::Error3:
        return QStringLiteral("no answer to the access sequence: the line dropped during the "
                              "request; check the cable and run the update again");
    case Reflasher::Outcome::Error4:
        return QStringLiteral(
            "access refused: the printer's BIOS did not accept the download; run the update once "
            "more; if the code comes back, this printer cannot be updated with this utility");
    default:
        return {};
    }
}

// The Step 3 screen's stand-in: a live bar on a terminal, a plain line every
// 5 percent elsewhere (a log file, a pipe, a benchmark). It counts records:
// a .fir file's header is no part of the transfer.
class CliFlashView : public reflash::ReflashView
{
public:
    CliFlashView(cli::CliContext &ctx, qint64 records)
        : m_ctx(ctx), m_live(stderrIsTerminal()), m_maximum(records)
    {}

    void setProgressMaximum(int) override
    {
        m_records = 0;
        m_elapsed.start();
    }
    // The percentage here is of the file's records, not of its bytes as the
    // screen's: a .fir file's header is no part of the transfer, and its
    // progress still ends at 100%.
    void setProgress(int, qint64 acknowledgedRecords) override
    {
        m_records = acknowledgedRecords;
        if (m_live) {
            if (m_redraw.isValid() && m_redraw.elapsed() < 100) return;
            m_redraw.start();
            draw();
        } else if (percent() / 5 > m_lastFifth) {
            printLine();
        }
    }
    void showErrorCode(const QString &message) override
    {
        endProgress();
        m_ctx.fail(m_ctx.portName(m_ctx.session.comm().CommPort()) + QStringLiteral(": ") +
                   message);
        m_ctx.fail(errorCodeAdvice(message));
    }
    void transferError() override
    {
        endProgress();
        const QString port = m_ctx.portName(m_ctx.session.comm().CommPort());
        if (stats && stats->recordUnanswered) {
            m_ctx.fail(port + QStringLiteral(": Transfer failure: the printer did not answer a "
                                             "record three times"));
            m_ctx.fail(QStringLiteral(
                "the printer's firmware is incomplete; check the cable and that the printer is "
                "on, then run the update again: the search finds it in BIOS mode"));
            return;
        }
        m_ctx.fail(port + QStringLiteral(": Transfer failure: a record was refused three times"));
        m_ctx.fail(QStringLiteral(
            "the printer's firmware is incomplete and the printer waits in its BIOS monitor; "
            "leave it on and run the update again: the search finds it in BIOS mode"));
    }
    void finishConfirmed() override
    {
        ++m_records; // the record the printer confirmed with, which has no progress
        endProgress();
        cli::out() << "Finished: the printer confirmed the new firmware" << Qt::endl;
    }
    void finishEndOfFile() override
    {
        endProgress();
        cli::out() << "Finished at the end of the file, without the printer's confirmation"
                   << Qt::endl;
    }
    void platformError(const QString &reason, bool transferStarted) override
    {
        endProgress();
        m_ctx.fail(reason);
        m_ctx.fail(transferStarted ? QStringLiteral("the transfer was cut short and the printer's "
                                                    "firmware is incomplete: run the update again")
                                   : QStringLiteral("No record was sent to the printer"));
        if (const QString advice = cli::portAdvice(m_ctx.session.comm().deviceName());
            !advice.isEmpty())
            m_ctx.fail(advice);
    }
    bool stopRequested() override
    {
        if (m_ctx.interrupts.requested()) return true;
        ++m_goOns;
        return false;
    }
    void interrupted(bool transferStarted) override
    {
        endProgress();
        // The reflash asks first before it sends anything at all, then
        // after the printer has entered its BIOS monitor.
        stage = transferStarted ? Stage::RecordsSent
                : m_goOns > 0   ? Stage::BiosMonitor
                                : Stage::NothingSent;
    }

    enum class Stage { NothingSent, BiosMonitor, RecordsSent };
    Stage stage = Stage::NothingSent;
    // The transfer's figures, to tell a silent printer from a refusing one.
    const reflash::ReflashStats *stats = nullptr;

private:
    int percent() const
    {
        if (m_maximum <= 0) return m_records > 0 ? 100 : 0;
        return int(std::min<qint64>(100, 100 * m_records / m_maximum));
    }
    qint64 rate() const
    {
        const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
        return ms > 0 ? m_records * qint64(firmware::RecordSize) * 1000 / ms : 0;
    }
    // "100%  400/400 records", then the rate and the time left, which a
    // narrow terminal may leave out.
    QString countText() const
    {
        return QStringLiteral("%1%  %2/%3 records").arg(percent(), 3).arg(m_records).arg(m_maximum);
    }
    QStringList extraTexts() const
    {
        QStringList extras = {QStringLiteral("  %1 B/s").arg(rate())};
        const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
        if (m_records > 0 && m_maximum > m_records && ms > 0) {
            const qint64 left = (m_maximum - m_records) * ms / m_records / 1000;
            extras << QStringLiteral("  %1 left").arg(clockText(left));
        }
        return extras;
    }
    QString progressText() const { return countText() + extraTexts().join(QString()); }
    void printLine()
    {
        m_lastFifth = percent() / 5;
        m_lastLineRecords = m_records;
        cli::err() << "flash: " << progressText() << Qt::endl;
    }
    void draw()
    {
        // One character short of the width: a line that fills the last
        // column wraps on some terminals, and the next \r then redraws
        // below the old line instead of over it.
        constexpr int MinBar = 10;
        const int room = terminalColumns() - 1;
        QString text = countText();
        for (const QString &extra : extraTexts())
            if (text.size() + extra.size() + 3 + MinBar <= room) text += extra;
        const int barWidth = std::min(30, int(room - text.size() - 3));
        QString line;
        if (barWidth >= MinBar) {
            const int filled = percent() * barWidth / 100;
            line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
        } else {
            line = text.left(std::max(room, 0));
        }
        cli::err() << '\r' << line << "\x1b[K" << Qt::flush;
        m_drawn = true;
    }
    void endProgress()
    {
        if (m_live && m_records > 0) draw();
        if (m_drawn) cli::err() << Qt::endl;
        m_drawn = false;
        if (!m_live && m_records > 0 && m_records != m_lastLineRecords) printLine();
    }

    cli::CliContext &m_ctx;
    int m_goOns = 0;
    bool m_live;
    bool m_drawn = false;
    qint64 m_maximum = 0;
    qint64 m_records = 0;
    qint64 m_lastLineRecords = 0;
    int m_lastFifth = 0;
    QElapsedTimer m_elapsed;
    QElapsedTimer m_redraw;
};

} // namespace

int runFlash(const QStringList &args)
{
    using namespace zudezir::cli;
    const QString usage = QString::fromLatin1(FlashUsage);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << usage << Qt::flush;
        return 0;
    }

    CliContext ctx(QStringLiteral("flash"));
    const auto usageError = [&](const QString &message) {
        ctx.fail(message);
        err() << usage << Qt::flush;
        return ExitUsage;
    };

    // FILE is the one argument that is neither an option nor an option's
    // value; the options are detection's business.
    const ParsedArguments parsed = parseLineOptions(args, 1);
    switch (parsed.problem) {
    case ParsedArguments::Problem::None:
        break;
    case ParsedArguments::Problem::MissingValue:
        return usageError(QStringLiteral("%1 needs a value").arg(parsed.argument));
    case ParsedArguments::Problem::UnknownOption:
        return usageError(QStringLiteral("unknown option \"%1\"").arg(parsed.argument));
    case ParsedArguments::Problem::ExtraArgument:
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parsed.argument));
    }
    const QString file = parsed.options.positional.value(0);
    if (file.isEmpty()) return usageError(QStringLiteral("no firmware file given"));

    // Every argument is checked before the file is read: a long check must
    // not end in a complaint about the port.
    DetectOptions options;
    if (const int status = parseDetectOptions(ctx, parsed.options, usage, options)) return status;

    history::UpdateRecord record;
    record.started = QDateTime::currentDateTime();
    record.file = QFileInfo(file).absoluteFilePath();
    record.fileSize = QFileInfo::exists(file) ? QFileInfo(file).size() : -1;
    QElapsedTimer took;
    took.start();
    const auto finish = [&](int status, const QString &outcome) {
        record.exitStatus = status;
        record.outcome = outcome;
        record.durationMs = took.elapsed();
        if (const QString why = history::appendRecord(record); !why.isEmpty()) ctx.fail(why);
        return status;
    };
    const auto interrupted = [&](int signal, const QString &what) {
        ctx.fail(QStringLiteral("interrupted: ") + what);
        return finish(exitStatusFor(signal), QStringLiteral("interrupted"));
    };
    const QString nothingSent = QStringLiteral("nothing was sent to the printer; its firmware is "
                                               "unchanged");

    // A damaged file must never reach the printer: its firmware would be
    // half overwritten with garbage.
    firmware::CheckedFirmware checked;
    const firmware::FirmwareCheck check = firmware::verifyForTransfer(file, &checked);
    if (const int signal = ctx.interrupts.caught()) return interrupted(signal, nothingSent);
    if (!check.ok) {
        if (check.error == firmware::FirmwareError::BadRecord)
            ctx.fail(QStringLiteral("%1: record %2 fails its checksum (records count from 0)")
                         .arg(file)
                         .arg(check.failingRecord));
        else
            ctx.fail(QStringLiteral("%1: %2").arg(file, check.reason));
        if (const QString hint = firHint(file); !hint.isEmpty()) ctx.fail(hint);
        ctx.fail(QStringLiteral("the file is refused; nothing was sent to the printer"));
        return finish(ExitBadFile, QStringLiteral("file refused"));
    }
    record.records = check.recordCount;
    out() << visible(file) << ": " << check.recordCount << " records verified" << Qt::endl;

    const DetectOutcome detected = runDetection(ctx, options, true);
    if (detected.exitCode > 128) return interrupted(detected.exitCode - 128, nothingSent);
    if (detected.exitCode != 0)
        return finish(detected.exitCode == 2 ? ExitNoPrinter : ExitUsage,
                      detected.exitCode == 2
                          ? QStringLiteral("no printer found")
                          : QStringLiteral("no printer found; a port could not be used"));

    {
        const history::UpdateRecord found =
            history::recordBeforeUpdate(ctx.session, detected.status, file);
        record.port = found.port;
        record.device = found.device;
        record.speed = found.speed;
        record.printer = found.printer;
    }

    CliFlashView view(ctx, check.recordCount);
    Reflasher reflasher(ctx.session, view);
    view.stats = &reflasher.stats();
    const Reflasher::Outcome outcome = reflasher.writeFirmware(checked);

    const reflash::ReflashStats &stats = reflasher.stats();
    record.recordsSent = stats.records;
    const qint64 rate = stats.loopMs > 0 ? stats.bytesSent * 1000 / stats.loopMs : 0;
    out() << QStringLiteral("records=%1 bytes=%2 seconds=%3 rate=%4 B/s")
                 .arg(stats.records)
                 .arg(stats.bytesSent)
                 .arg(QString::number(double(stats.loopMs) / 1000.0, 'f', 3))
                 .arg(rate)
          << Qt::endl;

    if (outcome == Reflasher::Outcome::Interrupted) {
        const int signal = ctx.interrupts.caught();
        switch (view.stage) {
        case CliFlashView::Stage::NothingSent:
            return interrupted(signal, nothingSent);
        case CliFlashView::Stage::BiosMonitor:
            return interrupted(signal, QStringLiteral("no record was sent, but the printer waits "
                                                      "in its BIOS monitor; run the update again: "
                                                      "the search finds it in BIOS mode"));
        case CliFlashView::Stage::RecordsSent:
            break;
        }
        return interrupted(signal, QStringLiteral("the printer's firmware is incomplete; run the "
                                                  "update again: the search finds it in BIOS "
                                                  "mode"));
    }
    return finish(history::exitStatusOf(outcome), history::describe(outcome));
}
