// The detect command of zudezir-cli, and the detection the flash command
// runs before it writes anything.
#pragma once

#include "CliContext.h"

#include <QString>
#include <QStringList>

namespace zudezir::cli {

// The options that choose the port and its line, shared by detect and
// flash and read in one place: --port P, --speed S, --handshake H (each
// also as --name=value) and --trace. Their values are checked by
// detectForCli, once it is their turn.
struct LineOptions
{
    QString port;
    QString speed;
    QString handshake;
    bool havePort = false;
    bool haveSpeed = false;
    bool haveHandshake = false;
    bool trace = false;
    // "--port given twice": the first option given twice, else empty.
    QString repeated;
    // Arguments that are no option, in order.
    QStringList positional;
};

struct ParsedArguments
{
    enum class Problem {
        None,
        MissingValue,  // an option at the end without its value
        UnknownOption, // "--something" that is none of the above
        ExtraArgument, // more arguments than the command takes
    };
    LineOptions options;
    Problem problem = Problem::None;
    // The argument the problem is about (the option name for MissingValue).
    QString argument;
};

// Reads args up to the first problem. The command takes up to
// maxPositional non-empty arguments besides the options; a repeated
// option does not stop the reading.
ParsedArguments parseLineOptions(const QStringList &args, qsizetype maxPositional);

struct DetectOutcome
{
    int exitCode = 1;   // 0 printer found, 2 none found, 1 usage or platform error
    bool found = false; // the printer-found flag as detection left it
    bool bios = false;  // the printer waits in its BIOS monitor
    QString status;     // the final status text (empty after a usage error)
};

// Runs a detection on ctx as the options ask:
//   --port P --speed S [--handshake xonxoff|hardware]
//       one detection exchange, as Detect Printer does; the handshake defaults
//       to hardware ("DSR/DTR Mode"), as the port selection screen preselects
//   (no --port)
//       the automatic search over every port and speed, as Start does
//   --trace
//       every byte on standard error (CliContext::enableTrace)
// An option given twice, or --speed or --handshake without --port, or an
// unknown value, is a usage error. With printStatuses, each new status text
// goes to out() on its own line as it comes, the BIOS notice when the printer
// answered in its BIOS monitor, and the final status text last. Errors and
// ports that could not be used ("COMn (device): reason") go to err() always.
// Afterwards ctx.session holds the port and line settings detection left
// (closed) and its two flags, ready for the reflash.
DetectOutcome detectForCli(CliContext &ctx, const LineOptions &options, bool printStatuses);

} // namespace zudezir::cli

// detect [--port P --speed S [--handshake H]] [--trace] (args without the
// command name). Returns 0 when a printer was found, 2 when not, 1 on a usage
// or platform error.
int runDetect(const QStringList &args);
