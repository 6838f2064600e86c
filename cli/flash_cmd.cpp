#include "flash_cmd.h"

#include "CliContext.h"
#include "detect_cmd.h"
#include "firmware/CheckedFirmware.h"
#include "firmware/FirmwareFile.h"
#include "firmware/Scramble.h"
#include "reflash/Reflasher.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

using namespace zudezir;
using reflash::Reflasher;

namespace {

constexpr int ExitConfirmed = 0;
constexpr int ExitUsage = 1;
constexpr int ExitNoPrinter = 2;
constexpr int ExitBadFile = 3;
constexpr int ExitEndOfFile = 10;
constexpr int ExitError1 = 11; // 11 to 14: "Error code: #0001" to "#0004"
constexpr int ExitTransferFailure = 15;

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO);
#endif
}

QString usageText()
{
    return QStringLiteral(
        "Usage: zudezir-cli flash FILE [--port P --speed S [--handshake xonxoff|hardware]] "
        "[--trace]\n"
        "\n"
        "Verifies FILE (.p32, or .fir with its header), finds the printer and writes the\n"
        "firmware into it. Without --port the printer is searched on every port and speed,\n"
        "as Start does; with --port and --speed one detection exchange is made there, as\n"
        "Detect Printer does (handshake hardware unless told otherwise).\n"
        "--trace shows every byte sent and received on standard error.\n"
        "\n"
        "Progress goes to standard error; the outcome and a summary line\n"
        "\"records=N bytes=N seconds=S.mmm rate=N B/s\" to standard output.\n"
        "\n"
        "Exit status: 0 finished, confirmed by the printer; 10 finished at the end of the\n"
        "file without confirmation; 11 to 14 Error code #0001 to #0004; 15 transfer\n"
        "failure (a record refused three times, or FILE changed during the transfer);\n"
        "3 corrupt or unreadable file (nothing sent); 2 no printer found; 1 usage or\n"
        "platform error, or FILE changed before any record was sent.\n");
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

// The Step 3 screen's stand-in: a live bar on a terminal, a plain line every
// 5 percent elsewhere (a log file, a pipe, a benchmark).
class CliFlashView : public reflash::ReflashView
{
public:
    CliFlashView() : m_live(stderrIsTerminal()) {}

    void setProgressMaximum(int maximum) override
    {
        m_maximum = maximum;
        m_records = 0;
        m_elapsed.start();
    }
    void setProgress(int percent, qint64 acknowledgedRecords) override
    {
        m_records = acknowledgedRecords;
        m_percent = percent;
        if (m_live) {
            if (m_redraw.isValid() && m_redraw.elapsed() < 100) return;
            m_redraw.start();
            draw();
        } else if (m_percent / 5 > m_lastFifth) {
            m_lastFifth = m_percent / 5;
            cli::err() << "flash: " << progressText() << Qt::endl;
        }
    }
    void showErrorCode(const QString &message) override
    {
        endProgress();
        cli::out() << message << Qt::endl;
    }
    void transferError() override
    {
        endProgress();
        cli::out() << "Transfer failure: a record was refused three times" << Qt::endl;
    }
    void finishConfirmed() override
    {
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
        cli::err() << "zudezir-cli flash: " << reason << Qt::endl;
        cli::err() << (transferStarted ? "The transfer was cut short and the printer's firmware is "
                                         "incomplete: run the update again."
                                       : "No record was sent to the printer.")
                   << Qt::endl;
    }

private:
    qint64 rate() const
    {
        const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
        return ms > 0 ? m_records * qint64(firmware::RecordSize) * 1000 / ms : 0;
    }
    QString progressText() const
    {
        QString text = QStringLiteral("%1%  %2/%3 records  %4 B/s")
                           .arg(m_percent, 3)
                           .arg(m_records)
                           .arg(m_maximum)
                           .arg(rate());
        const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
        if (m_records > 0 && m_maximum > m_records && ms > 0) {
            const qint64 left = (m_maximum - m_records) * ms / m_records / 1000;
            text += QStringLiteral("  %1 left").arg(clockText(left));
        }
        return text;
    }
    void draw()
    {
        constexpr int Width = 30;
        const int filled = std::clamp(m_percent, 0, 100) * Width / 100;
        cli::err() << '\r' << '[' << QString(filled, QLatin1Char('#'))
                   << QString(Width - filled, QLatin1Char('.')) << "] " << progressText()
                   << "\x1b[K" << Qt::flush;
        m_drawn = true;
    }
    void endProgress()
    {
        if (m_live && m_records > 0) draw();
        if (m_drawn) cli::err() << Qt::endl;
        m_drawn = false;
    }

    bool m_live;
    bool m_drawn = false;
    int m_maximum = 0;
    qint64 m_records = 0;
    int m_percent = 0;
    int m_lastFifth = 0;
    QElapsedTimer m_elapsed;
    QElapsedTimer m_redraw;
};

int exitCode(Reflasher::Outcome outcome)
{
    switch (outcome) {
    case Reflasher::Outcome::Error1:
        return ExitError1;
    case Reflasher::Outcome::Error2:
        return ExitError1 + 1;
    case Reflasher::Outcome::Error3:
        return ExitError1 + 2;
    case Reflasher::Outcome::Error4:
        return ExitError1 + 3;
    case Reflasher::Outcome::TransferFailure:
        return ExitTransferFailure;
    case Reflasher::Outcome::FinishConfirmed:
        return ExitConfirmed;
    case Reflasher::Outcome::FinishEndOfFile:
        return ExitEndOfFile;
    case Reflasher::Outcome::PlatformFailure:
        break;
    }
    return ExitUsage;
}

} // namespace

int runFlash(const QStringList &args)
{
    using namespace zudezir::cli;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << usageText() << Qt::flush;
        return 0;
    }

    // FILE is the one argument that is neither an option nor an option's
    // value; the options are detection's business, and detection checks
    // their values once the file has passed.
    const auto usageError = [](const QString &message) {
        err() << "zudezir-cli flash: " << message << "\n" << usageText() << Qt::flush;
        return ExitUsage;
    };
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
    if (file.isEmpty()) {
        err() << usageText() << Qt::flush;
        return ExitUsage;
    }

    // A damaged file must never reach the printer: its firmware would be
    // half overwritten with garbage.
    firmware::CheckedFirmware checked;
    const firmware::FirmwareCheck check = firmware::verifyForTransfer(file, &checked);
    if (!check.ok) {
        if (check.error == firmware::FirmwareError::BadRecord)
            err() << "zudezir-cli flash: " << file << ": record " << check.failingRecord
                  << " fails its checksum (records count from 0)";
        else
            err() << "zudezir-cli flash: " << file << ": " << check.reason;
        err() << "\nThe file is refused; nothing was sent to the printer." << Qt::endl;
        return ExitBadFile;
    }
    out() << file << ": " << check.recordCount << " records verified" << Qt::endl;

    CliContext ctx;
    const DetectOutcome detected = detectForCli(ctx, parsed.options, true);
    if (detected.exitCode != 0) return detected.exitCode == 2 ? ExitNoPrinter : ExitUsage;

    CliFlashView view;
    Reflasher reflasher(ctx.session, view);
    const Reflasher::Outcome outcome = reflasher.writeFirmware(checked);

    const reflash::ReflashStats &stats = reflasher.stats();
    const qint64 rate = stats.loopMs > 0 ? stats.bytesSent * 1000 / stats.loopMs : 0;
    out() << QStringLiteral("records=%1 bytes=%2 seconds=%3 rate=%4 B/s")
                 .arg(stats.records)
                 .arg(stats.bytesSent)
                 .arg(QString::number(double(stats.loopMs) / 1000.0, 'f', 3))
                 .arg(rate)
          << Qt::endl;
    return exitCode(outcome);
}
