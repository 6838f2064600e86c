#include "detect_cmd.h"

#include "detect/Detector.h"
#include "serial/LineSpeeds.h"

namespace zudezir::cli {

namespace {

// The terminal's stand-in for the port selection screen: status texts become
// lines, message boxes become text.
class CliDetectView : public detect::DetectView
{
public:
    CliDetectView(serial::MSComm &comm, bool print) : m_comm(comm), m_print(print) {}

    void setStatus(const QString &text) override
    {
        // The label relays only changes; so does the terminal.
        if (text == m_printed) return;
        m_printed = text;
        if (m_print) {
            out() << text << Qt::endl;
            m_statusIsLast = true;
        }
    }
    void showBiosMessage(const QString &text) override
    {
        bios = true;
        if (!m_print) return;
        QString plain = text;
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        out() << plain << Qt::endl;
        m_statusIsLast = false;
    }
    void portFailed(const serial::PortError &e) override
    {
        // The port object still names the port that failed.
        err() << detect::Detector::describeFailure(m_comm.CommPort(), e) << Qt::endl;
    }
    void showError(const QString &text) override
    {
        error = true;
        err() << text << Qt::endl;
    }

    // The final status text as the last line, also when something else was
    // printed after it.
    void finish(const QString &status)
    {
        if (m_print && (!m_statusIsLast || status != m_printed)) out() << status << Qt::endl;
        m_printed = status;
        m_statusIsLast = true;
    }

    bool bios = false;
    bool error = false;

private:
    serial::MSComm &m_comm;
    bool m_print;
    QString m_printed;
    bool m_statusIsLast = false;
};

DetectOutcome usageError(const QString &message)
{
    err() << "zudezir-cli detect: " << message << Qt::endl;
    return {};
}

} // namespace

ParsedArguments parseLineOptions(const QStringList &args, qsizetype maxPositional)
{
    ParsedArguments parsed;
    LineOptions &o = parsed.options;
    auto stop = [&](ParsedArguments::Problem problem, const QString &argument) {
        parsed.problem = problem;
        parsed.argument = argument;
        return parsed;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--trace")) {
            o.trace = true;
            continue;
        }
        struct Option
        {
            const char *name;
            QString *value;
            bool *seen;
        };
        const Option options[] = {{"--port", &o.port, &o.havePort},
                                  {"--speed", &o.speed, &o.haveSpeed},
                                  {"--handshake", &o.handshake, &o.haveHandshake}};
        bool known = false;
        for (const Option &option : options) {
            const QLatin1String name(option.name);
            QString value;
            if (arg == name) {
                if (i + 1 >= args.size()) return stop(ParsedArguments::Problem::MissingValue, name);
                value = args.at(++i);
            } else if (arg.startsWith(name + QLatin1Char('='))) {
                value = arg.mid(name.size() + 1);
            } else {
                continue;
            }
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
        if (arg.startsWith(QLatin1String("--")))
            return stop(ParsedArguments::Problem::UnknownOption, arg);
        if (arg.isEmpty() || o.positional.size() >= maxPositional)
            return stop(ParsedArguments::Problem::ExtraArgument, arg);
        o.positional << arg;
    }
    return parsed;
}

DetectOutcome detectForCli(CliContext &ctx, const LineOptions &options, bool printStatuses)
{
    if (!options.repeated.isEmpty())
        return usageError(QStringLiteral("%1 given twice").arg(options.repeated));
    if (options.trace) ctx.enableTrace();
    const QString &port = options.port;
    const QString &speed = options.speed;
    const QString &handshake = options.handshake;
    const bool havePort = options.havePort;
    const bool haveSpeed = options.haveSpeed;
    const bool haveHandshake = options.haveHandshake;

    serial::MSComm &comm = ctx.session.comm();
    CliDetectView view(comm, printStatuses);
    detect::Detector detector(ctx.session, view);
    DetectOutcome outcome;

    if (!havePort) {
        if (haveSpeed || haveHandshake)
            return usageError(QStringLiteral("--speed and --handshake need --port"));
        detector.searchAllPorts();
    } else {
        if (!haveSpeed) return usageError(QStringLiteral("--port needs --speed"));
        // Exactly as written in the list: "09600" is not a speed.
        QStringList speeds;
        for (const int baud : serial::searchOrder())
            speeds << serial::speedText(baud);
        if (!speeds.contains(speed))
            return usageError(QStringLiteral("unknown speed \"%1\" (use one of %2)")
                                  .arg(speed, speeds.join(u", ")));
        // "DSR/DTR Mode", as the screen preselects.
        serial::Handshake chosen = serial::Handshake::Hardware;
        if (haveHandshake) {
            if (handshake.compare(QLatin1String("xonxoff"), Qt::CaseInsensitive) == 0)
                chosen = serial::Handshake::XonXoff;
            else if (handshake.compare(QLatin1String("hardware"), Qt::CaseInsensitive) != 0)
                return usageError(
                    QStringLiteral("unknown handshake \"%1\" (use xonxoff or hardware)")
                        .arg(handshake));
        }
        const int n = ctx.usePort(port);
        if (n == 0) return {};
        if (!comm.PortExists(n)) {
            err() << "This port does not exist" << Qt::endl;
            return {};
        }
        detector.detectOnPort(n, speed.toInt(), chosen);
        if (view.error) {
            // The port could not be used: a platform error, not a missing printer.
            outcome.status = detector.status();
            return outcome;
        }
    }

    outcome.found = ctx.session.printerFound;
    outcome.bios = ctx.session.biosMonitor;
    outcome.status = detector.status();
    outcome.exitCode = outcome.found ? 0 : 2;
    view.finish(outcome.status);
    return outcome;
}

} // namespace zudezir::cli

int runDetect(const QStringList &args)
{
    using namespace zudezir::cli;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << "Usage: zudezir-cli detect [--port P --speed S [--handshake xonxoff|hardware]]"
                 " [--trace]\n"
                 "\n"
                 "Without --port: search every port and speed for the printer, as Start does.\n"
                 "With --port and --speed: one detection exchange, as Detect Printer does\n"
                 "(handshake hardware, \"DSR/DTR Mode\", unless told otherwise).\n"
                 "S is one of 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200.\n"
                 "Exit status: 0 printer found, 2 none found, 1 usage or port error.\n"
              << Qt::flush;
        return 0;
    }
    const ParsedArguments parsed = parseLineOptions(args, 0);
    // The first thing wrong with the arguments, in their order: an option
    // given twice before the problem that ended the reading.
    if (!parsed.options.repeated.isEmpty())
        return usageError(QStringLiteral("%1 given twice").arg(parsed.options.repeated)).exitCode;
    switch (parsed.problem) {
    case ParsedArguments::Problem::None:
        break;
    case ParsedArguments::Problem::MissingValue:
        return usageError(QStringLiteral("%1 needs a value").arg(parsed.argument)).exitCode;
    case ParsedArguments::Problem::UnknownOption:
    case ParsedArguments::Problem::ExtraArgument:
        return usageError(QStringLiteral("unknown argument \"%1\"").arg(parsed.argument)).exitCode;
    }
    CliContext ctx;
    return detectForCli(ctx, parsed.options, true).exitCode;
}
