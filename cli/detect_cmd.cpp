/*
 * Runs the detect command in three steps. parseLineOptions reads raw arguments into LineOptions.
 * parseDetectOptions checks them and chooses either the search or one exchange on a given port.
 * runDetection drives a Detector through CliDetectView, which turns the detector's view calls into
 * Output statuses and error lines, counting failed ports. runDetect calls them in that order, then
 * emits the outcome object and returns its exit status. A signal caught by the context's watch
 * ends the detection with the status exitStatusFor gives it, before any verdict is drawn.
 */
#include "detect_cmd.h"
#include "doctor_cmd.h"

#include "detect/Detector.h"
#include "history/VisibleText.h"
#include "reflash/Outcome.h"
#include "serial/LineSpeeds.h"

namespace zudezir::cli {

using history::visible;

namespace {

// "@SPEEDS@" is replaced by withSpeeds with the list of speed texts.
const char DetectUsage[] =
    "Usage: zudezir-cli detect [-p P [-b S [--handshake xonxoff|hardware]]] [--json] [-q|-v]\n"
    "                          [--trace]\n"
    "\n"
    "Without --port: search every port and speed for the printer, as Start does.\n"
    "With --port alone: the same search on that port only (wake-up, BIOS monitor,\n"
    "every speed).\n"
    "With --port and --speed: one detection exchange, as Detect Printer does\n"
    "(handshake hardware, \"DSR/DTR Mode\", unless told otherwise); it never finds\n"
    "a printer that waits in its BIOS monitor.\n"
    "-p P, --port P   COM1 to COM6, or a device path that then serves as COM1.\n"
    "-b S, --speed S  the printer's speed, for the one exchange.\n"
    "S is one of @SPEEDS@.\n"
    "--json           one JSON object per line on standard output: each status,\n"
    "                 then the outcome with the exit status.\n"
    "-q               only the outcome (the last status); -v also what was found.\n"
    "--trace          every byte sent and received, on standard error.\n"
    "\n"
    "Exit status: 0 printer found; 2 no printer found; 1 usage or port error, or\n"
    "a search that found no printer while some port could not be used;\n"
    "128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n";

// The terminal's stand-in for the port selection screen: status texts become
// lines, message boxes become text.
class CliDetectView : public detect::DetectView
{
public:
    // With print false, statuses and BIOS notices are only tracked; errors and port failures still
    // go to standard error.
    CliDetectView(CliContext &ctx, bool print) : m_ctx(ctx), m_print(print) {}

    void setStatus(const QString &text) override
    {
        // The label relays only changes; so does the terminal.
        if (text == m_printed) return;
        // Remembered even when not printing, so finish compares against the last status the
        // detector gave.
        m_printed = text;
        if (m_print) {
            m_ctx.output.status(text);
            // With -q, status prints nothing that is not final, so this status does not count as
            // the last line shown and finish will print it.
            m_statusIsLast = m_ctx.output.detail() != Output::Detail::Quiet;
        }
    }
    void showBiosMessage(const QString &text) override
    {
        if (!m_print) return;
        m_ctx.output.notice(text);
        m_statusIsLast = false;
    }
    void portFailed(const serial::PortError &e) override
    {
        // Named by the device that failed: a port that vanished between two
        // uses was never opened again, so the port object names another.
        ++failedPorts;
        // portOf gives 0 for a device not on this run's map; then only the error's own reason is
        // shown.
        const int port = m_ctx.portOf(e.device());
        m_ctx.fail(port ? detect::Detector::describeFailure(port, e) : e.reason());
        if (const QString advice = portAdvice(e.device()); !advice.isEmpty()) m_ctx.fail(advice);
    }
    void showError(const QString &text) override
    {
        // Read by runDetection after a single exchange, where it marks a platform error rather
        // than a missing printer.
        error = true;
        m_ctx.fail(text);
        // Advice for the device the port object now names, since showError carries no device.
        if (const QString advice = portAdvice(m_ctx.session.comm().deviceName()); !advice.isEmpty())
            m_ctx.fail(advice);
    }
    bool stopRequested() override { return m_ctx.interrupts.requested(); }

    // The final status text as the last line, also when something else was
    // printed after it.
    void finish(const QString &status)
    {
        // Prints the final status unless that same text already was the last line. With -q it is
        // always printed, flagged final; in JSON at Normal detail an unchanged last status is not
        // repeated.
        if (m_print && (!m_statusIsLast || status != m_printed)) m_ctx.output.status(status, true);
        m_printed = status;
        m_statusIsLast = true;
    }

    bool error = false;
    int failedPorts = 0;

private:
    CliContext &m_ctx;
    bool m_print;
    QString m_printed;
    bool m_statusIsLast = false;
};

} // namespace

// Joins the text of every entry in LineSpeeds with ", ".
QString withSpeeds(const char *usage)
{
    QStringList speeds;
    for (const int baud : serial::LineSpeeds)
        speeds << serial::speedText(baud);
    return QString::fromLatin1(usage).replace(QLatin1String("@SPEEDS@"),
                                              speeds.join(QLatin1String(", ")));
}

ParsedArguments parseLineOptions(const QStringList &args, qsizetype maxPositional)
{
    ParsedArguments parsed;
    LineOptions &o = parsed.options;
    // Records the problem and its argument and returns what was read so far, ending the whole
    // parse.
    auto stop = [&](ParsedArguments::Problem problem, const QString &argument) {
        parsed.problem = problem;
        parsed.argument = argument;
        return parsed;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        struct Flag
        {
            const char *name;
            bool *on;
        };
        const Flag flags[] = {
            {"--trace", &o.trace}, {"--json", &o.json}, {"-q", &o.quiet}, {"-v", &o.verbose}};
        bool flag = false;
        // Flags may repeat without complaint: "-q -q" is one -q.
        for (const Flag &f : flags)
            if (arg == QLatin1String(f.name)) flag = *f.on = true;
        if (flag) continue;
        struct Option
        {
            const char *name;
            const char *shortName; // as avrdude and stm32flash name them
            QString *value;
            bool *seen;
        };
        const Option options[] = {{"--port", "-p", &o.port, &o.havePort},
                                  {"--speed", "-b", &o.speed, &o.haveSpeed},
                                  {"--handshake", nullptr, &o.handshake, &o.haveHandshake}};
        bool known = false;
        for (const Option &option : options) {
            const QLatin1String name(option.name);
            QString value;
            // Three forms: "--port COM2", "-p COM2" and "--port=COM2"; a short name has no "="
            // form, and --handshake has no short name.
            if (arg == name || (option.shortName && arg == QLatin1String(option.shortName))) {
                // An option that is the last argument has no value: MissingValue names it as
                // written.
                if (i + 1 >= args.size()) return stop(ParsedArguments::Problem::MissingValue, arg);
                value = args.at(++i);
            } else if (arg.startsWith(name + QLatin1Char('='))) {
                value = arg.mid(name.size() + 1);
            } else {
                continue;
            }
            // A repeat keeps the first value; only the first repeated option is recorded, under
            // its long name even when given as "-p", and reading goes on.
            if (*option.seen) {
                if (o.repeated.isEmpty()) o.repeated = name;
            } else {
                *option.value = value;
                *option.seen = true;
            }
            known = true;
            break;
        }
        if (known) continue;
        // A lone "-" is not an option and counts as a positional argument.
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            return stop(ParsedArguments::Problem::UnknownOption, arg);
        // An empty argument, or one more than maxPositional allows (any at all with 0), ends the
        // parse.
        if (arg.isEmpty() || o.positional.size() >= maxPositional)
            return stop(ParsedArguments::Problem::ExtraArgument, arg);
        o.positional << arg;
    }
    return parsed;
}

int parseDetectOptions(CliContext &ctx, const LineOptions &lineOptions, const QString &usageText,
                       DetectOptions &options)
{
    const auto usageError = [&](const QString &message) {
        ctx.fail(message);
        err() << usageText << Qt::flush;
        return 1;
    };
    // Checked before any setting takes effect, so a usage error changes nothing.
    if (!lineOptions.repeated.isEmpty())
        return usageError(QStringLiteral("%1 given twice").arg(lineOptions.repeated));
    if (lineOptions.quiet && lineOptions.verbose)
        return usageError(QStringLiteral("-q and -v cannot go together"));
    // Tracing starts before any port is touched, so the search's first bytes are traced too.
    if (lineOptions.trace) ctx.enableTrace();
    ctx.output.setJson(lineOptions.json);
    ctx.output.setDetail(lineOptions.quiet     ? Output::Detail::Quiet
                         : lineOptions.verbose ? Output::Detail::Verbose
                                               : Output::Detail::Normal);
    const QString &port = lineOptions.port;
    const QString &speed = lineOptions.speed;
    const QString &handshake = lineOptions.handshake;
    serial::MSComm &comm = ctx.session.comm();

    // No --port: the search over every port, which takes no speed or handshake.
    if (!lineOptions.havePort) {
        if (lineOptions.haveSpeed || lineOptions.haveHandshake)
            return usageError(QStringLiteral("--speed and --handshake need --port"));
        // The search passes a console by (the port layer never opens one);
        // say so, since the default map may well put one on COM1.
        for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
            const QString device = comm.portMap().device(n);
            if (!device.isEmpty() && isConsoleDevice(device))
                ctx.fail(QStringLiteral("%1: system console, not used").arg(ctx.portName(n)));
        }
        options.byHand = false;
        return 0;
    }
    if (!lineOptions.haveSpeed && lineOptions.haveHandshake)
        return usageError(QStringLiteral("--handshake needs --speed"));
    // Exactly as written in the list: "09600" is not a speed.
    QStringList speeds;
    // Speeds from the search order, compared as exact text.
    for (const int baud : serial::searchOrder())
        speeds << serial::speedText(baud);
    if (lineOptions.haveSpeed && !speeds.contains(speed))
        return usageError(
            QStringLiteral("unknown speed \"%1\" (use one of %2)").arg(speed, speeds.join(u", ")));
    // Hardware unless told otherwise; "hardware" in any letter case keeps it, anything but the two
    // names is refused.
    serial::Handshake chosen = serial::Handshake::Hardware;
    if (lineOptions.haveHandshake) {
        if (handshake.compare(QLatin1String("xonxoff"), Qt::CaseInsensitive) == 0)
            chosen = serial::Handshake::XonXoff;
        else if (handshake.compare(QLatin1String("hardware"), Qt::CaseInsensitive) != 0)
            return usageError(QStringLiteral("unknown handshake \"%1\" (use xonxoff or hardware)")
                                  .arg(handshake));
    }
    // usePort has already printed why; only the usage text follows.
    const int n = ctx.usePort(port);
    if (n == 0) {
        err() << usageText << Qt::flush;
        return 1;
    }
    const QString device = comm.portMap().device(n);
    // Checked on the mapped device, so a path given to --port that names a console is refused as
    // well.
    if (!device.isEmpty() && isConsoleDevice(device)) {
        ctx.fail(QStringLiteral("%1: a console or terminal of this machine, not a printer's port")
                     .arg(ctx.portName(n)));
        return 1;
    }
    if (!comm.PortExists(n)) {
        ctx.fail(ctx.portName(n) + QStringLiteral(": This port does not exist"));
        return 1;
    }
    // Without a speed: the search on this port alone, which also finds a
    // printer that waits in its BIOS monitor.
    options.byHand = lineOptions.haveSpeed;
    // With --port alone, the search is confined to this port.
    options.port = n;
    // 0 stands for no speed; toInt cannot fail here, since the text matched the list.
    options.speed = lineOptions.haveSpeed ? speed.toInt() : 0;
    options.handshake = chosen;
    return 0;
}

DetectOutcome runDetection(CliContext &ctx, const DetectOptions &options, bool printStatuses)
{
    CliDetectView view(ctx, printStatuses);
    detect::Detector detector(ctx.session, view);
    DetectOutcome outcome;

    if (!options.byHand) {
        outcome.detection = detector.searchAllPorts(options.port);
    } else {
        outcome.detection = detector.detectOnPort(options.port, options.speed, options.handshake);
        // This early return skips the final status line, the detection detail and the BIOS monitor
        // hint.
        if (view.error) {
            // The port could not be used: a platform error, not a missing printer.
            outcome.status = detector.status();
            // Without a signal the exit code stays as DetectOutcome starts it.
            if (const int signal = ctx.interrupts.caught())
                outcome.exitCode = exitStatusFor(signal);
            return outcome;
        }
    }

    outcome.status = detector.status();
    if (const int signal = ctx.interrupts.caught()) {
        // Stopped between two exchanges: no verdict on a search cut short.
        outcome.exitCode = exitStatusFor(signal);
        return outcome;
    }
    using Kind = reflash::Outcome::Kind;
    // Found: 0; not found while some port failed: the port-unusable status (1 in the usage);
    // otherwise no printer (2).
    outcome.exitCode = outcome.detection      ? 0
                       : view.failedPorts > 0 ? reflash::exitStatusOf(Kind::PortUnusable)
                                              : reflash::exitStatusOf(Kind::NoPrinter);
    // In JSON the final status comes before the detection event.
    view.finish(outcome.status);
    if (outcome.detection) {
        const detect::Detection &d = *outcome.detection;
        // E.g. "found: COM2 (/dev/ttyUSB0), 57600 bauds", then ", BIOS monitor" or the
        // configuration byte as two lower-case hex digits with the handshake it was asked with.
        QString line = QStringLiteral("found: %1, %2 bauds").arg(ctx.portName(d.port)).arg(d.speed);
        if (d.biosMonitor)
            line += QStringLiteral(", BIOS monitor");
        else if (d.configuration >= 0)
            line += QStringLiteral(", configuration byte 0x%1 (%2)")
                        .arg(d.configuration, 2, 16, QLatin1Char('0'))
                        .arg(d.askedHandshake == serial::Handshake::XonXoff
                                 ? QStringLiteral("Xon-Xoff")
                                 : QStringLiteral("DSR/DTR Mode"));
        ctx.output.detail(QStringLiteral("detection"),
                          QStringLiteral("zudezir-cli %1: %2").arg(ctx.command, line),
                          Output::detectionFields(d));
    }
    // The one exchange never makes the BIOS contact: say how to reach a
    // printer that waits there (after an update cut short).
    if (options.byHand && !outcome.detection)
        ctx.fail(QStringLiteral("a printer waiting in its BIOS monitor answers only to the "
                                "search: run without --speed to search %1 alone")
                     .arg(ctx.portName(options.port)));
    return outcome;
}

} // namespace zudezir::cli

int runDetect(const QStringList &args)
{
    using namespace zudezir::cli;
    const QString usage = withSpeeds(DetectUsage);
    // Looked for anywhere in the arguments before parsing, even where it would be an option's
    // value, as in "-p -h".
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << usage << Qt::flush;
        return 0;
    }
    CliContext ctx(QStringLiteral("detect"));
    const auto usageError = [&](const QString &message) {
        ctx.fail(message);
        err() << usage << Qt::flush;
        return 1;
    };
    // 0: detect takes no positional arguments.
    const ParsedArguments parsed = parseLineOptions(args, 0);
    // The first thing wrong with the arguments, in their order: an option
    // given twice before the problem that ended the reading.
    if (!parsed.options.repeated.isEmpty())
        return usageError(QStringLiteral("%1 given twice").arg(parsed.options.repeated));
    switch (parsed.problem) {
    case ParsedArguments::Problem::None:
        break;
    case ParsedArguments::Problem::MissingValue:
        return usageError(QStringLiteral("%1 needs a value").arg(parsed.argument));
    case ParsedArguments::Problem::UnknownOption:
    case ParsedArguments::Problem::ExtraArgument:
        return usageError(QStringLiteral("unknown argument \"%1\"").arg(parsed.argument));
    }
    DetectOptions options;
    // A nonzero status means the message and usage are already out.
    if (const int status = parseDetectOptions(ctx, parsed.options, usage, options)) return status;
    const DetectOutcome outcome = runDetection(ctx, options, true);
    // Only a caught signal gives a status above 128.
    if (outcome.exitCode > 128)
        ctx.fail(QStringLiteral("interrupted: detection stopped before its end; the printer "
                                "was not changed"));
    // The detection's fields, then found, text, an interrupted flag and the exit status; for a
    // person outcome writes nothing.
    QJsonObject fields =
        outcome.detection ? Output::detectionFields(*outcome.detection) : QJsonObject();
    fields.insert(QStringLiteral("found"), outcome.detection.has_value());
    fields.insert(QStringLiteral("text"), outcome.status);
    if (outcome.exitCode > 128) fields.insert(QStringLiteral("interrupted"), true);
    fields.insert(QStringLiteral("exitStatus"), outcome.exitCode);
    ctx.output.outcome(fields);
    return outcome.exitCode;
}
