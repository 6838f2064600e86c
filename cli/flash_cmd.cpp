/*
 * The one-printer flash command. runFlash checks the arguments, verifies the firmware file, runs
 * detection and then hands the checked firmware to a Reflasher. CliFlashView is the Reflasher's
 * view: it turns progress into a live bar or periodic lines and turns the outcome into messages on
 * standard error. Once the arguments are accepted, every way out of runFlash goes through the
 * finish lambda, which appends the update record and writes the outcome fields. exitStatusLines
 * builds the usage's exit-status list from the outcome table, leaving out the kinds that belong to
 * flash --all.
 */
#include "flash_cmd.h"
#include "doctor_cmd.h"

#include "CliContext.h"
#include "Terminal.h"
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
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace zudezir;
using history::visible;
using reflash::Reflasher;

namespace {

using Kind = reflash::Outcome::Kind;

// The text stops at the heading of the exit status list; runFlash appends exitStatusLines() below
// it to make the full usage.
const char FlashUsage[] =
    "Usage: zudezir-cli flash FILE [-p P [-b S [--handshake xonxoff|hardware]]] [--json]\n"
    "                              [-q|-v] [--trace]\n"
    "\n"
    "Verifies FILE (.p32, or .fir with its header), finds the printer and writes the\n"
    "firmware into it. Without --port the printer is searched on every port and speed,\n"
    "as Start does; with --port alone on that port only, its BIOS monitor included;\n"
    "with --port and --speed one detection exchange is made there, as Detect Printer\n"
    "does (handshake hardware unless told otherwise).\n"
    "-p P, --port P   COM1 to COM6, or a device path that then serves as COM1.\n"
    "-b S, --speed S  the printer's speed, for the one exchange.\n"
    "S is one of @SPEEDS@.\n"
    "--json           one JSON object per line on standard output: each status,\n"
    "                 progress, then the outcome with the update record's fields\n"
    "                 and the exit status.\n"
    "-q               only the outcome; -v also what was found and how it ended.\n"
    "--trace          every byte sent and received, on standard error.\n"
    "\n"
    "Progress and errors go to standard error; the outcome and a summary line\n"
    "\"records=N bytes=N seconds=S.mmm rate=N B/s\" to standard output. Each run\n"
    "adds a line to the update record (zudezir-cli history).\n"
    "\n"
    "Exit status, with the update record's outcome:\n";

// The exit statuses of the usage, from the outcome table.
QString exitStatusLines()
{
    qsizetype count = 0;
    // outcomeTable returns the table and writes its length into count.
    const reflash::OutcomeInfo *table = reflash::outcomeTable(&count);
    QString lines;
    for (qsizetype i = 0; i < count; ++i) {
        // Those of every printer at once are flash --all's.
        if (table[i].kind == Kind::SomeFailed || table[i].kind == Kind::NoneFound) continue;
        // An interrupted run has no fixed status, because it depends on the signal, so the usage
        // shows it as 128+N.
        const QString status = table[i].kind == Kind::Interrupted
                                   ? QStringLiteral("128+N")
                                   : QString::number(table[i].exitStatus);
        // The negative field width left-aligns the status in five columns, so "15" becomes "15   "
        // and the outcome words line up.
        lines += QStringLiteral("  %1  %2%3\n")
                     .arg(status, -5)
                     .arg(QLatin1String(table[i].words),
                          table[i].kind == Kind::Interrupted
                              ? QStringLiteral(" (signal N: SIGINT, SIGTERM, SIGHUP, SIGQUIT)")
                              : QString());
    }
    return lines + QStringLiteral(
                       "\nEvery printer on the bench at once, one per port: zudezir-cli flash FILE "
                       "--all\n[--ports LIST] (see zudezir-cli flash --all --help).\n");
}

// "1:05" or "1:02:05".
QString clockText(qint64 seconds)
{
    // Example: 3725 seconds gives h=1, m=2, s=5, so ms is "2:05", padded to "02:05", and the
    // result is "1:02:05". For 65 seconds h is 0 and the result is "1:05".
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString ms = QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QStringLiteral("%1:%2").arg(h).arg(ms.rightJustified(5, QLatin1Char('0'))) : ms;
}

// The Step 3 screen's stand-in: a live bar on a terminal, a plain line every
// 5 percent elsewhere (a log file, a pipe, a benchmark). It counts records:
// a .fir file's header is no part of the transfer.
class CliFlashView : public reflash::ReflashView
{
public:
    // The bar is drawn live only when standard error is a terminal; m_maximum is the file's record
    // count, not its byte size.
    CliFlashView(cli::CliContext &ctx, qint64 records)
        : m_ctx(ctx), m_live(cli::isTerminal(cli::Stream::Error)), m_maximum(records)
    {}

    // The percentage here is of the file's records, not of its bytes as the
    // screen's: a .fir file's header is no part of the transfer, and its
    // progress still ends at 100%.
    void progress(const reflash::Progress &progress) override
    {
        // The count and time are stored before the showsProgress check, so endProgress and the
        // rate still know them when nothing is drawn.
        m_records = progress.acknowledged;
        m_elapsedMs = progress.elapsedMs;
        // Every progress report reaches the output (a JSON line in JSON mode), even when the bar
        // itself is not shown.
        m_ctx.output.progress(progress);
        if (!m_ctx.output.showsProgress()) return;
        if (m_live) {
            // The bar is redrawn at most once per 100 ms. m_redraw is invalid until the first
            // draw, so the first report always draws.
            if (m_redraw.isValid() && m_redraw.elapsed() < 100) return;
            m_redraw.start();
            draw();
        } else if (percent() / 5 > m_lastFifth) {
            printLine();
        }
    }
    void outcome(const reflash::Outcome &outcome) override
    {
        // The confirming record has no progress of its own.
        m_records = outcome.recordsAcknowledged;
        // The bar is closed before any message, so a failure does not land on the end of the bar's
        // line.
        endProgress();
        const QString port = m_ctx.portName(m_ctx.session.comm().CommPort());
        switch (outcome.kind) {
        case Kind::Error1:
        case Kind::Error2:
        case Kind::Error3:
        case Kind::Error4:
            m_ctx.fail(port + QStringLiteral(": ") + outcome.message());
            // After the printer's error comes the meaning text from the outcome table.
            m_ctx.fail(QString::fromLatin1(reflash::outcomeInfo(outcome.kind).meaning));
            break;
        case Kind::TransferFailure:
            // A reason means the port itself failed during the transfer, so it is reported as a
            // platform error with the transfer counted as started.
            if (!outcome.reason.isEmpty()) {
                platformError(outcome.reason, true);
                break;
            }
            // The printer stayed silent, as opposed to the refused case below where it answered
            // and rejected the record.
            if (outcome.recordUnanswered) {
                m_ctx.fail(port + QStringLiteral(": Transfer failure: the printer did not answer "
                                                 "a record three times"));
                m_ctx.fail(QStringLiteral(
                    "the printer's firmware is incomplete; check the cable and that the printer "
                    "is on, then run the update again: the search finds it in BIOS mode"));
                break;
            }
            m_ctx.fail(port +
                       QStringLiteral(": Transfer failure: a record was refused three times"));
            m_ctx.fail(QStringLiteral(
                "the printer's firmware is incomplete and the printer waits in its BIOS monitor; "
                "leave it on and run the update again: the search finds it in BIOS mode"));
            break;
        case Kind::FinishConfirmed:
            // In JSON the outcome line says it.
            if (!m_ctx.output.json())
                cli::out() << "Finished: the printer confirmed the new firmware" << Qt::endl;
            break;
        case Kind::FinishEndOfFile:
            if (!m_ctx.output.json())
                cli::out() << "Finished at the end of the file, without the printer's "
                              "confirmation"
                           << Qt::endl;
            break;
        case Kind::PlatformFailure:
            platformError(outcome.reason, outcome.transferStarted());
            break;
        // Interrupted and any other kind print nothing here; runFlash reports them.
        default:
            // Interrupted: the caller says how far the update got.
            break;
        }
    }
    // Answers from the interrupt state kept in the context.
    bool stopRequested() override { return m_ctx.interrupts.requested(); }

private:
    void platformError(const QString &reason, bool transferStarted)
    {
        endProgress();
        m_ctx.fail(reason);
        // The second line depends on whether any record went out: if one did, the firmware is
        // partly written; if not, the printer is untouched.
        m_ctx.fail(transferStarted ? QStringLiteral("the transfer was cut short and the printer's "
                                                    "firmware is incomplete: run the update again")
                                   : QStringLiteral("No record was sent to the printer"));
        // Advice about the port's device is added only when there is some.
        if (const QString advice = cli::portAdvice(m_ctx.session.comm().deviceName());
            !advice.isEmpty())
            m_ctx.fail(advice);
    }
    int percent() const
    {
        // With no records, the bar reads 100% once anything is acknowledged and 0% before that, so
        // there is no division by zero.
        if (m_maximum <= 0) return m_records > 0 ? 100 : 0;
        // Clamped at 100. Example: 150 of 400 gives 15000/400 = 37.
        return int(std::min<qint64>(100, 100 * m_records / m_maximum));
    }
    qint64 rate() const
    {
        const qint64 ms = m_elapsedMs;
        // Bytes per second of acknowledged records, counted at the record size and over the record
        // loop's time; the result is 0 before any time has passed.
        return ms > 0 ? m_records * qint64(firmware::RecordSize) * 1000 / ms : 0;
    }
    // "100%  400/400 records", then the rate and the time left, which a
    // narrow terminal may leave out.
    QString countText() const
    {
        // The percentage is right-aligned in three columns, as in " 37%  150/400 records".
        return QStringLiteral("%1%  %2/%3 records").arg(percent(), 3).arg(m_records).arg(m_maximum);
    }
    QStringList extraTexts() const
    {
        QStringList extras = {QStringLiteral("  %1 B/s").arg(rate())};
        const qint64 ms = m_elapsedMs;
        // A time left is shown only while some records are done and some remain. Example: 100 of
        // 400 in 50000 ms gives 300*50000/100/1000 = 150 seconds, shown as "2:30 left".
        if (m_records > 0 && m_maximum > m_records && ms > 0) {
            const qint64 left = (m_maximum - m_records) * ms / m_records / 1000;
            extras << QStringLiteral("  %1 left").arg(clockText(left));
        }
        return extras;
    }
    QString progressText() const { return countText() + extraTexts().join(QString()); }
    void printLine()
    {
        // Remembering the fifth and the count stops endProgress from printing the same line again.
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
        const int room = cli::terminalColumns(cli::Stream::Error) - 1;
        QString text = countText();
        for (const QString &extra : extraTexts())
            if (text.size() + extra.size() + 3 + MinBar <= room) text += extra;
        // The bar is at most 30 wide. Example: on 80 columns room is 79, so a 40-character text
        // leaves min(30, 36) = 30, and 37% fills 37*30/100 = 11 cells.
        const int barWidth = std::min(30, int(room - text.size() - 3));
        QString line;
        if (barWidth >= MinBar) {
            const int filled = percent() * barWidth / 100;
            line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
        } else {
            // When the terminal is too narrow for a bar, the text alone is cut to the room left.
            line = text.left(std::max(room, 0));
        }
        // \r goes back to the line start and ESC [K erases the rest of the line, so a shorter line
        // leaves no old characters behind.
        cli::err() << '\r' << line << "\x1b[K" << Qt::flush;
        m_drawn = true;
    }
    void endProgress()
    {
        // In quiet or JSON mode nothing was drawn, so nothing needs closing.
        if (!m_ctx.output.showsProgress()) return;
        // A last draw shows the final count, which for the confirming record comes from the
        // outcome rather than from any progress report.
        if (m_live && m_records > 0) draw();
        if (m_drawn) cli::err() << Qt::endl;
        m_drawn = false;
        // Without a terminal, a final line is printed only if the count moved since the last one
        // printed.
        if (!m_live && m_records > 0 && m_records != m_lastLineRecords) printLine();
    }

    cli::CliContext &m_ctx;
    bool m_live;
    // True while a bar line is on screen without its newline.
    bool m_drawn = false;
    qint64 m_maximum = 0;
    qint64 m_records = 0;
    qint64 m_lastLineRecords = 0;
    int m_lastFifth = 0;
    // Drives both the rate and the time left.
    qint64 m_elapsedMs = 0; // the record loop's time on the delay clock
    QElapsedTimer m_redraw;
};

} // namespace

void cli::reportRefusedFile(const cli::CliContext &ctx, const QString &file,
                            const firmware::FirmwareCheck &check)
{
    // A bad record is named by its index; every other error uses the check's own reason.
    if (check.error == firmware::FirmwareError::BadRecord)
        ctx.fail(QStringLiteral("%1: record %2 fails its checksum (records count from 0)")
                     .arg(file)
                     .arg(check.failingRecord));
    else
        ctx.fail(QStringLiteral("%1: %2").arg(file, check.reason));
    if (const QString hint = cli::firHint(file); !hint.isEmpty()) ctx.fail(hint);
    // The last line is the same for every refusal, so a script or user sees nothing was sent.
    ctx.fail(QStringLiteral("the file is refused; nothing was sent to the printer"));
}

int runFlash(const QStringList &args)
{
    using namespace zudezir::cli;
    const QString usage = withSpeeds(FlashUsage) + exitStatusLines();
    // --help or -h anywhere in the arguments wins over anything else, even a malformed argument.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << usage << Qt::flush;
        return 0;
    }

    CliContext ctx(QStringLiteral("flash"));
    // Reports the problem, repeats the whole usage on standard error and returns the usage-error
    // status.
    const auto usageError = [&](const QString &message) {
        ctx.fail(message);
        err() << usage << Qt::flush;
        return reflash::exitStatusOf(Kind::UsageError);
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
    // value(0) is empty when there is no positional argument, so a missing FILE is caught here.
    if (file.isEmpty()) return usageError(QStringLiteral("no firmware file given"));

    // Every argument is checked before the file is read: a long check must
    // not end in a complaint about the port.
    DetectOptions options;
    // A non-zero status means parseDetectOptions has already reported the problem.
    if (const int status = parseDetectOptions(ctx, parsed.options, usage, options)) return status;

    history::UpdateRecord record;
    record.started = QDateTime::currentDateTime();
    record.file = QFileInfo(file).absoluteFilePath();
    // The size is -1 when the file does not exist at this point; verification then refuses it and
    // records the refusal.
    record.fileSize = QFileInfo::exists(file) ? QFileInfo(file).size() : -1;
    QElapsedTimer took;
    // The duration covers the whole run, from verification through detection to the transfer.
    took.start();
    // Every way out of an update is recorded, with the outcome table's
    // words and exit status.
    const auto finish = [&](const reflash::Outcome &outcome, int signal = 0) {
        // recordOutcome sets the exit status that finish returns. If appending the record fails,
        // the failure is reported but the exit status is left as it is.
        history::recordOutcome(record, outcome, signal);
        record.durationMs = took.elapsed();
        if (const QString why = history::appendRecord(record); !why.isEmpty()) ctx.fail(why);
        QJsonObject fields = Output::recordFields(record);
        const QJsonObject more = Output::outcomeFields(outcome);
        for (auto it = more.begin(); it != more.end(); ++it)
            fields.insert(it.key(), it.value());
        ctx.output.outcome(fields);
        return record.exitStatus;
    };
    const auto ended = [&](Kind kind) {
        reflash::Outcome outcome;
        outcome.kind = kind;
        return finish(outcome);
    };
    const auto interrupted = [&](int signal, const QString &what,
                                 reflash::Outcome outcome = reflash::Outcome()) {
        // The outcome is taken by value so that its counts are kept in the record while its kind
        // is turned into Interrupted.
        ctx.fail(QStringLiteral("interrupted: ") + what);
        outcome.kind = Kind::Interrupted;
        return finish(outcome, signal);
    };
    const QString nothingSent = QStringLiteral("nothing was sent to the printer; its firmware is "
                                               "unchanged");

    // A damaged file must never reach the printer: its firmware would be
    // half overwritten with garbage.
    firmware::CheckedFirmware checked;
    const firmware::FirmwareCheck check = firmware::verifyForTransfer(file, &checked);
    // A signal caught during the verification ends the run here, before detection opens any port.
    if (const int signal = ctx.interrupts.caught()) return interrupted(signal, nothingSent);
    if (!check.ok) {
        cli::reportRefusedFile(ctx, file, check);
        return ended(Kind::FileRefused);
    }
    // The count and digest enter the record only once the file has passed the check.
    record.records = check.recordCount;
    record.digest = history::contentDigestText(checked.contentDigest);
    ctx.output.report(
        QStringLiteral("verified"),
        visible(file) + QStringLiteral(": %1 records verified").arg(check.recordCount),
        {{QStringLiteral("file"), record.file}, {QStringLiteral("records"), check.recordCount}});

    const DetectOutcome detected = runDetection(ctx, options, true);
    // Detection reports a signal as 128 plus its number, so 130 becomes signal 2.
    if (detected.exitCode > 128) return interrupted(detected.exitCode - 128, nothingSent);
    // Any other failure is recorded as NoPrinter when its status matches that kind's, and as
    // PortUnusable otherwise.
    if (!detected.detection || detected.exitCode != 0)
        return ended(detected.exitCode == reflash::exitStatusOf(Kind::NoPrinter)
                         ? Kind::NoPrinter
                         : Kind::PortUnusable);

    {
        // Only the detection fields are taken from the record built here; started, file, size,
        // records and digest are kept.
        const history::UpdateRecord found = history::recordBeforeUpdate(*detected.detection, file);
        record.port = found.port;
        record.device = found.device;
        record.stableName = found.stableName;
        record.speed = found.speed;
        record.printer = found.printer;
    }

    CliFlashView view(ctx, check.recordCount);
    Reflasher reflasher(ctx.session, view);
    const reflash::Outcome outcome = reflasher.writeFirmware(*detected.detection, checked);

    // Example: 40000 bytes in 8000 ms gives 5000 B/s; with no loop time the rate is 0.
    const qint64 rate = outcome.loopMs > 0 ? outcome.bytesSent * 1000 / outcome.loopMs : 0;
    // The seconds have three decimals, so 8000 ms reads "8.000".
    ctx.output.report(QStringLiteral("summary"),
                      QStringLiteral("records=%1 bytes=%2 seconds=%3 rate=%4 B/s")
                          .arg(outcome.recordsAcknowledged)
                          .arg(outcome.bytesSent)
                          .arg(QString::number(double(outcome.loopMs) / 1000.0, 'f', 3))
                          .arg(rate),
                      {{QStringLiteral("records"), outcome.recordsAcknowledged},
                       {QStringLiteral("bytes"), outcome.bytesSent},
                       {QStringLiteral("seconds"), double(outcome.loopMs) / 1000.0},
                       {QStringLiteral("rate"), rate}},
                      true);
    ctx.output.detail(
        QStringLiteral("reflash"),
        QStringLiteral("zudezir-cli flash: %1 of %2 records acknowledged%3%4")
            .arg(outcome.recordsAcknowledged)
            .arg(outcome.recordsChecked)
            .arg(outcome.failingRecord >= 0
                     ? QStringLiteral(", stopped at record %1").arg(outcome.failingRecord)
                     : QString())
            .arg(outcome.errorCode ? QStringLiteral(", ") + outcome.message() : QString()),
        Output::outcomeFields(outcome));

    if (outcome.kind == Kind::Interrupted) {
        const int signal = ctx.interrupts.caught();
        // The stage decides what the message says about the printer's state; RecordsSent falls
        // through to the incomplete-firmware message below.
        switch (outcome.stage) {
        case reflash::Outcome::Stage::NothingSent:
            return interrupted(signal, nothingSent, outcome);
        case reflash::Outcome::Stage::BiosMonitor:
            return interrupted(signal,
                               QStringLiteral("no record was sent, but the printer waits "
                                              "in its BIOS monitor; run the update again: "
                                              "the search finds it in BIOS mode"),
                               outcome);
        case reflash::Outcome::Stage::RecordsSent:
            break;
        }
        return interrupted(signal,
                           QStringLiteral("the printer's firmware is incomplete; run the "
                                          "update again: the search finds it in BIOS "
                                          "mode"),
                           outcome);
    }
    return finish(outcome);
}
