/*
 * Parses the arguments of `flash FILE --all` and `station FILE`, turns the port list into rows,
 * checks the firmware once and hands all of it to a Supervisor, which runs one child per port.
 * runFlashAll and runStation differ only in the Mode they pass to runSupervised. That mode also
 * picks the usage text and the command name that messages carry. Control runs in this order: help,
 * parseArguments, resolvePorts, the empty-list check, the firmware check and a signal caught
 * during it, then Supervisor::run. Each failure before the supervisor starts returns a status from
 * reflash::exitStatusOf, and a usage error also writes the usage text to err.
 */
#include "station_cmd.h"

#include "CliContext.h"
#include "Terminal.h"
#include "firmware/CheckedFirmware.h"
#include "firmware/FirmwareFile.h"
#include "flash_cmd.h"
#include "history/VisibleText.h"
#include "reflash/Outcome.h"
#include "serial/PortInfo.h"
#include "serial/PortMap.h"
#include "station/Renderer.h"
#include "station/Supervisor.h"
#include "verify_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <optional>

using namespace zudezir;
using station::PortRow;
using station::Supervisor;

namespace {

// Written to out on --help, and to err after a usage error, when the command is flash with --all.
const char FlashAllUsage[] =
    "Usage: zudezir-cli flash FILE --all [--ports LIST] [--json]\n"
    "\n"
    "Verifies FILE once, then searches every mapped port (COM1 to COM6 of the port\n"
    "map), or only the ports of LIST, and updates every printer it finds, all at\n"
    "once, each on its own port exactly as \"zudezir-cli flash FILE --port P\" alone\n"
    "would: a process per port, so that one port's waits and failures never touch\n"
    "another.\n"
    "LIST is comma-separated: COM1 to COM6, or device paths, as many as wanted.\n"
    "\n"
    "On a terminal each port has a live line: its name and stable name, the\n"
    "printer, and its state; elsewhere one line each time a port's state changes.\n"
    "A summary table and the count of finished, failed and empty ports end it.\n"
    "--json prints the JSON lines of each port's flash, each with its \"port\",\n"
    "and a {\"event\":\"totals\",...} object last. Each printer gets its own line\n"
    "in the update record (zudezir-cli history).\n"
    "\n"
    "Exit status: 0 every printer found finished; 20 at least one failed (the\n"
    "summary names them); 21 no printer found on any port; 3 corrupt or unreadable\n"
    "file (nothing sent); 1 usage error; 128+N stopped by signal N (each port\n"
    "stops between two records).\n";

// The Station-mode counterpart of FlashAllUsage, picked by the same mode test in runSupervised.
const char StationUsage[] =
    "Usage: zudezir-cli station FILE [--ports LIST] [--json]\n"
    "\n"
    "Verifies FILE once, then watches every mapped port (or the ports of LIST) and\n"
    "updates each printer that appears on one (an adapter plugged in, a printer\n"
    "switched on), each on its own port exactly as a flash of that port alone would.\n"
    "A port that has just been updated is left alone until its printer has gone\n"
    "away (switched off or unplugged) and a printer is back. An empty port is looked\n"
    "at every two seconds. Rows, summary and JSON lines are those of flash with all\n"
    "ports (see zudezir-cli flash --help); the summary counts every update.\n"
    "Runs until SIGINT (Ctrl+C), SIGTERM, SIGHUP or SIGQUIT, which stop every update\n"
    "between two records; then the summary.\n"
    "LIST is comma-separated: COM1 to COM6, or device paths, as many as wanted.\n"
    "\n"
    "Exit status: 128+N after signal N; 3 corrupt or unreadable file; 1 usage\n"
    "error; 21 no port mapped.\n";

// Filled in by parseArguments. havePorts tells "no --ports" (watch every mapped port) apart from a
// given value, which may itself be empty: "--ports=" leaves ports empty, and resolvePorts then
// refuses it as an empty entry.
struct StationArguments
{
    QString file;
    QString ports;
    bool havePorts = false;
    bool json = false;
};

// Reads FILE, --ports LIST (or --ports=LIST), --json and, for flash, --all.
// Returns the problem in words, empty when none.
QString parseArguments(const QStringList &args, bool flash, StationArguments &parsed)
{
    // Options and FILE may come in any order. The loop index is advanced inside the body when
    // --ports takes the next argument as its value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // --all is only skipped for flash, where it is what brought the call here. In station it
        // falls through to the unknown-option branch.
        if (flash && arg == QLatin1String("--all")) continue;
        if (arg == QLatin1String("--json")) {
            parsed.json = true;
        } else if (arg == QLatin1String("--ports") || arg.startsWith(QLatin1String("--ports="))) {
            // A second --ports is refused instead of letting the later value replace the first.
            if (parsed.havePorts) return QStringLiteral("--ports given twice");
            parsed.havePorts = true;
            if (arg.contains(QLatin1Char('='))) {
                // section(..., 1) keeps everything after the first '=', so "--ports=COM1,COM2"
                // gives "COM1,COM2", and any later '=' stays in the value.
                parsed.ports = arg.section(QLatin1Char('='), 1);
            } else if (i + 1 < args.size()) {
                // The next argument becomes the value whatever it looks like, even one starting
                // with '-', and the loop does not see it again.
                parsed.ports = args[++i];
            } else {
                return QStringLiteral("--ports needs a value");
            }
        } else if (flash && (arg.startsWith(QLatin1String("--port")) ||
                             arg.startsWith(QLatin1String("--speed")) ||
                             arg.startsWith(QLatin1String("--handshake")) ||
                             arg == QLatin1String("--trace"))) {
            // These are the single-port options of flash. startsWith catches both "--port COM1"
            // and "--port=COM1". "--ports" was already taken by the branch above, so this prefix
            // test does not swallow it.
            return QStringLiteral("%1 does not go with --all (use --ports)").arg(arg);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A lone "-" has size 1, so it is not taken as an option and may become FILE.
            return QStringLiteral("unknown option \"%1\"").arg(arg);
        } else if (!parsed.file.isEmpty() || arg.isEmpty()) {
            // Only the first non-option argument becomes FILE. A second one, or an empty argument,
            // is a usage error.
            return QStringLiteral("unexpected argument \"%1\"").arg(arg);
        } else {
            parsed.file = arg;
        }
    }
    // Checked after the loop, so an option problem is reported before a missing file.
    if (parsed.file.isEmpty()) return QStringLiteral("no firmware file given");
    return {};
}

// The stable name comes from describePort when the device exists, else the device path is used. An
// empty stable name also falls back to the path, so the row always has something to show.
PortRow rowFor(const QString &label, const QString &argument, const QString &device)
{
    PortRow row;
    row.label = label;
    row.argument = argument;
    row.device = device;
    const serial::PortInfo info = serial::describePort(device);
    row.stableName = info.exists ? info.stableName() : device;
    if (row.stableName.isEmpty()) row.stableName = device;
    return row;
}

// The ports to watch: those of LIST, else every mapped port. A mapped COM
// port goes to its child by its name (the child reads the same map), a
// device path as it is. Nothing with a message on err() when LIST is
// wrong.
std::optional<QList<PortRow>> resolvePorts(const cli::CliContext &ctx,
                                           const StationArguments &arguments)
{
    // The same map the children read from their environment, so a COM label passed to a child
    // names the same device there.
    const serial::PortMap map = serial::PortMap::fromEnvironment();
    QList<PortRow> rows;
    QSet<QString> seen;
    // Duplicates are found by canonical path, so a symlink and its target count as one port.
    // canonicalFilePath is empty for a path that does not exist, and the text as given is then the
    // key. Returns false after reporting.
    const auto add = [&](const QString &label, const QString &argument, const QString &device) {
        const QString canonical = QFileInfo(device).canonicalFilePath();
        const QString key = canonical.isEmpty() ? device : canonical;
        if (seen.contains(key)) {
            ctx.fail(QStringLiteral("%1 (%2) is given twice").arg(label, device));
            return false;
        }
        seen.insert(key);
        rows << rowFor(label, argument, device);
        return true;
    };
    // Without --ports, COM1 to PortCount are taken in order. Unmapped numbers are skipped
    // silently, and a console device is skipped with a message.
    if (!arguments.havePorts) {
        for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
            const QString device = map.device(n);
            if (device.isEmpty()) continue;
            const QString label = QStringLiteral("COM%1").arg(n);
            // The default map may well put the system console on COM1.
            if (cli::isConsoleDevice(device)) {
                // Here the message only reports and the loop goes on. In the LIST path below, a
                // console device ends the run with a usage error.
                ctx.fail(QStringLiteral("COM%1 (%2): system console, not used").arg(n).arg(device));
                continue;
            }
            // Two COM numbers mapped to one device make the whole run a usage error.
            if (!add(label, label, device)) return std::nullopt;
        }
        return rows;
    }
    // Matches "3", "COM3" and "com3". "COM7" does not match, has no '/', and so is refused below
    // as an unknown port.
    static const QRegularExpression com(QStringLiteral("^(?:COM)?([1-6])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // split keeps empty fields, so "COM1,,COM2" or a trailing comma reaches the empty-entry error.
    for (const QString &item : arguments.ports.split(QLatin1Char(','))) {
        const QString p = item.trimmed();
        if (p.isEmpty()) {
            ctx.fail(QStringLiteral("--ports has an empty entry"));
            return std::nullopt;
        }
        QString label;
        QString device;
        if (const auto m = com.match(p); m.hasMatch()) {
            // The label is always upper case, whatever case the entry was typed in.
            label = QStringLiteral("COM") + m.captured(1);
            device = map.device(m.captured(1).toInt());
            if (device.isEmpty()) {
                ctx.fail(QStringLiteral("%1 is not mapped to any device").arg(label));
                return std::nullopt;
            }
        } else if (p.contains(QLatin1Char('/'))) {
            label = device = p;
        } else {
            ctx.fail(
                QStringLiteral("unknown port \"%1\" (use COM1 to COM6 or a device path)").arg(p));
            return std::nullopt;
        }
        if (cli::isConsoleDevice(device)) {
            ctx.fail(QStringLiteral("%1 (%2): a console or terminal of this machine, not a "
                                    "printer's port")
                         .arg(label, device));
            return std::nullopt;
        }
        // A COM entry sends the child its label, which the child resolves through the same map.
        // For a path, label equals device, so the child gets the path.
        if (!add(label, label == device ? device : label, device)) return std::nullopt;
    }
    return rows;
}

// Rows are redrawn in place with cursor movement, which a dumb terminal
// lacks: there they are written one line per change, as into a pipe.
bool stdoutIsTerminal()
{
    return cli::isTerminal(cli::Stream::Output) &&
           qEnvironmentVariable("TERM") != QLatin1String("dumb");
}

// The help flag wins anywhere in args, even among otherwise wrong arguments, and returns 0 before
// any check.
int runSupervised(const QStringList &args, Supervisor::Mode mode)
{
    using namespace zudezir::cli;
    const bool flash = mode == Supervisor::Mode::All;
    const char *usageText = flash ? FlashAllUsage : StationUsage;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << usageText << Qt::flush;
        return 0;
    }
    // The command name given here later becomes options.command for the supervisor.
    CliContext ctx(flash ? QStringLiteral("flash") : QStringLiteral("station"));
    StationArguments arguments;
    if (const QString problem = parseArguments(args, flash, arguments); !problem.isEmpty()) {
        ctx.fail(problem);
        err() << usageText << Qt::flush;
        return reflash::exitStatusOf(reflash::Outcome::Kind::UsageError);
    }
    // resolvePorts has already written its reason through ctx, so only the usage text follows.
    const std::optional<QList<PortRow>> rows = resolvePorts(ctx, arguments);
    if (!rows) {
        err() << usageText << Qt::flush;
        return reflash::exitStatusOf(reflash::Outcome::Kind::UsageError);
    }
    // Only reachable without --ports, when every COM number is unmapped or a console. A given LIST
    // either yields at least one row or nullopt.
    if (rows->isEmpty()) {
        ctx.fail(QStringLiteral("no port to search: none is mapped (see zudezir-cli ports, "
                                "ZUDEZIR_PORTS or --ports)"));
        return reflash::exitStatusOf(reflash::Outcome::Kind::NoneFound);
    }

    // Checked once here, so that a damaged file is refused before any
    // child starts; each child checks it again, as a run alone does.
    const QString file = arguments.file;
    firmware::CheckedFirmware checked;
    const firmware::FirmwareCheck check = firmware::verifyForTransfer(file, &checked);
    // Tested after verifying, so a signal that came during the check of the file ends the run
    // before any child starts.
    if (const int signal = ctx.interrupts.caught()) {
        ctx.fail(QStringLiteral("interrupted: nothing was sent to any printer"));
        return exitStatusFor(signal);
    }
    if (!check.ok) {
        cli::reportRefusedFile(ctx, file, check);
        return reflash::exitStatusOf(reflash::Outcome::Kind::FileRefused);
    }
    // In JSON mode out carries only JSON lines, so this plain-text line is left out.
    if (!arguments.json)
        out() << history::visible(file) << ": " << check.recordCount << " records verified"
              << Qt::endl;

    Supervisor::Options options;
    options.mode = mode;
    // Each child is this same executable, started with per-port arguments.
    options.program = QCoreApplication::applicationFilePath();
    // An absolute path, so the file a child opens does not depend on its working directory.
    options.file = QFileInfo(file).absoluteFilePath();
    options.command = ctx.command;
    options.json = arguments.json;
    // Stays null in JSON mode, and the Supervisor then gets nullptr. It is declared before the
    // supervisor, so it is destroyed after it, while the supervisor still holds the raw pointer.
    std::unique_ptr<station::Renderer> renderer;
    if (!arguments.json)
        renderer = std::make_unique<station::Renderer>(out(), stdoutIsTerminal(),
                                                       cli::terminalColumns(cli::Stream::Output));
    Supervisor supervisor(options, *rows, out(), err(), renderer.get(), ctx.interrupts);
    // The supervisor's status becomes the command's exit status.
    return supervisor.run();
}

} // namespace

// args still holds --all, which parseArguments skips for flash.
int runFlashAll(const QStringList &args)
{
    return runSupervised(args, Supervisor::Mode::All);
}

int runStation(const QStringList &args)
{
    return runSupervised(args, Supervisor::Mode::Station);
}
