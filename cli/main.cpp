// zudezir-cli: the wizard's logic from a terminal or a script.
#include "CliContext.h"
#include "SignalWatch.h"
#include "Version.h"
#include "detect_cmd.h"
#include "doctor_cmd.h"
#include "flash_cmd.h"
#include "history/UpdateLog.h"
#include "history/VisibleText.h"
#include "ports_cmd.h"
#include "serial/PortMap.h"
#include "station_cmd.h"
#include "verify_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace zudezir;

namespace {

// The tool's usage, printed on standard output for --help and on standard error with an error.
const char ToolUsage[] =
    "Usage: zudezir-cli COMMAND [OPTIONS]\n"
    "       zudezir-cli COMMAND --help\n"
    "       zudezir-cli --version\n"
    "\n"
    "Commands:\n"
    "  ports [--all]    list COM1 to COM6, the device each maps to and what it is\n"
    "                   (--all: every serial device, and a ZUDEZIR_PORTS line for them)\n"
    "  detect           search every port and speed for the printer, as Start does\n"
    "  detect --port P  the same search on port P alone\n"
    "  detect --port P --speed S [--handshake xonxoff|hardware]\n"
    "                   one detection exchange, as Detect Printer does\n"
    "  verify FILE      check every record of a .p32 or .fir file\n"
    "  info FILE        show the header fields of a .fir file\n"
    "  flash FILE [--port P [--speed S [--handshake H]]] [--trace]\n"
    "                   verify, detect and write the firmware into the printer\n"
    "  (detect and flash: -p/-b for --port/--speed, --json for JSON lines, -q, -v)\n"
    "  flash FILE --all [--ports LIST] [--json]\n"
    "                   update every printer on the mapped ports (or LIST) at once\n"
    "  station FILE [--ports LIST] [--json]\n"
    "                   update each printer that appears on a port, until stopped\n"
    "  history [--csv]  show the update record, one line per update\n"
    "  doctor           check what may keep the program from the serial ports\n"
    "\n"
    "P is COM1 to COM6, or a device path that then serves as COM1.\n"
    "ZUDEZIR_PORTS=dev1,dev2,... overrides the port map (an empty entry: no such port).\n"
    "Errors go to standard error as \"zudezir-cli COMMAND: what went wrong\".\n";

// The usage of the history command, printed the same two ways.
const char HistoryUsage[] =
    "Usage: zudezir-cli history [--csv]\n"
    "\n"
    "Prints the update record: one line for each flash and each update in the wizard,\n"
    "with the time, the port and its device, the speed, the printer's identification,\n"
    "the file with its size and record count, the records sent, the outcome with its\n"
    "exit status, the duration, the device's stable name and the file's digest (the\n"
    "first 16 hex digits of its SHA-256). The record is\n"
    "$XDG_STATE_HOME/zudezir/updates.log\n"
    "(by default ~/.local/state/zudezir/updates.log).\n"
    "--csv prints it as CSV for a spreadsheet, with a header row.\n";

bool wantsHelp(const QStringList &args)
{
    return args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"));
}

// Reports the error, repeats the command's usage on standard error and returns 1.
int usageError(const char *command, const QString &what, const char *usage)
{
    cli::error(QLatin1String(command), what);
    cli::err() << usage << Qt::flush;
    return 1;
}

// Writes what the lines of the record become; false once the reader has
// gone (`history | head`): the rest is not read at all.
bool showLogLines(QByteArray &pending, bool csv, bool atEnd)
{
    // A line longer than this (a damaged file) is shown in pieces rather
    // than held whole in memory.
    constexpr qsizetype LongestLine = 1 << 20;
    qsizetype from = 0;
    for (;;) {
        // Each complete line is shown. Example: with "a\nb" pending and not at the end, "a" is
        // shown and "b" waits for the next chunk.
        qsizetype end = pending.indexOf('\n', from);
        // A piece of 1 MiB without a newline is shown as a line of its own.
        if (end < 0 && pending.size() - from >= LongestLine) end = from + LongestLine;
        // At the end of the file, a last line without a newline is shown too.
        if (end < 0 && atEnd && from < pending.size()) end = pending.size();
        if (end < 0) break;
        const QByteArray line = pending.mid(from, end - from);
        // The newline is skipped only when the piece ended on one; a cut long line goes on from
        // the same byte.
        from = end < pending.size() && pending.at(end) == '\n' ? end + 1 : end;
        if (csv) {
            // CSV rows end in CR LF, as the header does.
            cli::out() << history::csvRow(line) << "\r\n";
        } else {
            // Shown, not obeyed: the file is plain text anyone with the
            // account can edit.
            QStringList fields;
            for (const QByteArray &field : line.split('\t'))
                fields << history::visible(field);
            cli::out() << fields.join(QLatin1Char('\t')) << '\n';
        }
    }
    // Shown bytes are dropped, and the unfinished tail stays for the next call.
    pending.remove(0, from);
    cli::out().flush();
    // A failed flush means the reader has gone, since broken pipes are ignored rather than fatal.
    return cli::out().status() == QTextStream::Ok;
}

int runHistory(const QStringList &args)
{
    if (wantsHelp(args)) {
        cli::out() << HistoryUsage << Qt::flush;
        return 0;
    }
    bool csv = false;
    // Only --csv is accepted; giving it twice is harmless.
    for (const QString &arg : args) {
        if (arg != QLatin1String("--csv"))
            return usageError("history", QStringLiteral("unknown argument \"%1\"").arg(arg),
                              HistoryUsage);
        csv = true;
    }
    // The header is written before anything else is checked, so even an empty record gives a
    // header row.
    if (csv) cli::out() << history::csvHeader() << "\r\n" << Qt::flush;
    const QString path = history::defaultLogPath();
    if (path.isEmpty()) {
        cli::error(QStringLiteral("history"),
                   QStringLiteral("neither XDG_STATE_HOME nor HOME is set: there is no update "
                                  "record"));
        // A missing home leaves nothing to show, which is not counted as a failure.
        return 0;
    }
    QFile log(path);
    // A dangling symbolic link is not taken for "no record yet"; it goes on to the open, which
    // fails with an error.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        if (!csv)
            cli::out() << "No update recorded yet (" << history::visible(path) << ")" << Qt::endl;
        return 0;
    }
    const auto failed = [&](const QString &why) {
        cli::error(QStringLiteral("history"), path + QStringLiteral(": ") + why);
        return 1;
    };
#ifdef Q_OS_UNIX
    // A FIFO put in its place would block the read: opened without waiting,
    // and only a plain file is read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The check is made on the opened descriptor, not the path, so it applies to the very file
    // that is read.
    if (fd < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed(QStringLiteral("not a regular file"));
    }
    // QFile takes the descriptor and closes it itself.
    if (!log.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return failed(log.errorString());
#else
    if (!QFileInfo(path).isFile()) return failed(QStringLiteral("not a regular file"));
    if (!log.open(QIODevice::ReadOnly)) return failed(log.errorString());
#endif
    // In pieces: the record grows with every update, and a reader that
    // stops early must not wait for the whole of it to be read.
    QByteArray pending;
    for (;;) {
        // 64 KiB at a time; an empty read ends the loop at the end of the file or on an error.
        const QByteArray chunk = log.read(64 * 1024);
        if (chunk.isEmpty()) break;
        pending += chunk;
        // The reader has gone, which is not an error, so the status is 0.
        if (!showLogLines(pending, csv, false)) return 0;
    }
    // The read error is reported only after the lines already read have been shown.
    if (log.error() != QFileDevice::NoError) return failed(log.errorString());
    // The final call flushes a last line that has no newline.
    showLogLines(pending, csv, true);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Progress and results may go into a pipe that closes early (`| head`):
    // that must never stop a transfer.
    cli::SignalWatch::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZUDEZIR_VERSION));
    // The program name is dropped; only the first argument can be a global option.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        cli::error(QString(), QStringLiteral("no command given"));
        cli::err() << ToolUsage << Qt::flush;
        return 1;
    }
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        cli::out() << ToolUsage << Qt::flush;
        return 0;
    }
    if (args[0] == QLatin1String("--version")) {
        cli::out() << "zudezir-cli " << ZUDEZIR_VERSION << Qt::endl;
        return 0;
    }
    // The command is removed, so each command's parser sees only its own arguments.
    const QString command = args.takeFirst();
    if (command == QLatin1String("ports")) return cli::runPorts(args);
    if (command == QLatin1String("doctor")) return cli::runDoctor(args);
    if (command == QLatin1String("history")) return runHistory(args);
    if (command == QLatin1String("verify")) return runVerify(args);
    if (command == QLatin1String("info")) return runInfo(args);
    if (command == QLatin1String("detect")) return runDetect(args);
    if (command == QLatin1String("flash"))
        return args.contains(QLatin1String("--all")) ? runFlashAll(args) : runFlash(args);
    if (command == QLatin1String("station")) return runStation(args);
    cli::error(QString(), QStringLiteral("unknown command \"%1\"").arg(command));
    cli::err() << ToolUsage << Qt::flush;
    return 1;
}
