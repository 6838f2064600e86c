// The detect command of zudezir-cli, and the detection the flash command
// runs before it writes anything.
#pragma once

#include "CliContext.h"
#include "detect/Detection.h"
#include "serial/LineSpeeds.h"

#include <optional>

#include <QString>
#include <QStringList>

namespace zudezir::cli {

// The options that choose the port and its line, shared by detect and
// flash and read in one place: --port P (-p P), --speed S (-b S),
// --handshake H (each long one also as --name=value), --trace, and how the
// run reports: --json, -q, -v. Their values are checked by
// parseDetectOptions.
struct LineOptions
{
    QString port;
    QString speed;
    QString handshake;
    bool havePort = false;
    bool haveSpeed = false;
    bool haveHandshake = false;
    bool trace = false;
    bool json = false;    // --json
    bool quiet = false;   // -q
    bool verbose = false; // -v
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

// A usage text with "@SPEEDS@" replaced by the speed table's speeds,
// slowest first ("1200, 2400, ..., 115200").
QString withSpeeds(const char *usage);

// Reads args up to the first problem. The command takes up to
// maxPositional non-empty arguments besides the options; a repeated
// option does not stop the reading.
ParsedArguments parseLineOptions(const QStringList &args, qsizetype maxPositional);

// What the detection options ask for, checked.
struct DetectOptions
{
    bool byHand = false; // --port and --speed: one exchange, as Detect Printer does
    int port = 0;        // 1..6 on ctx's port map; 0: the search on every port
    int speed = 0;       // one of the line speeds
    // "DSR/DTR Mode", as the screen preselects.
    serial::Handshake handshake = serial::Handshake::Hardware;
};

// Reads and checks the detection options on ctx:
//   --port P --speed S [--handshake xonxoff|hardware]
//       one detection exchange, as Detect Printer does
//   --port P
//       the automatic search on port P alone
//   (no --port)
//       the automatic search over every port and speed, as Start does
//   --trace
//       every byte on standard error (CliContext::enableTrace)
// An option given twice, or --speed or --handshake without --port, or an
// unknown value, is a usage error. Everything is checked before anything is
// opened: the port must exist and must not be a terminal or console.
// Returns 0, or the exit status (1) after an error message on standard
// error; usageText is printed after a usage error.
int parseDetectOptions(CliContext &ctx, const LineOptions &lineOptions, const QString &usageText,
                       DetectOptions &options);

struct DetectOutcome
{
    int exitCode = 1; // 0 printer found, 2 none found, 1 port error, 128+n on signal n
    // What detection found, for the reflash and the update record.
    std::optional<detect::Detection> detection;
    QString status; // the final status text
};

// Runs the detection the options ask for. With printStatuses, each new
// status text goes to out() on its own line as it comes, the BIOS notice
// when the printer answered in its BIOS monitor, and the final status text
// last. Errors and ports that could not be used ("zudezir-cli CMD: COMn
// (device): reason") go to err() always. A search that finds no printer
// while some port could not be used ends with 1, not 2: the printer may sit
// on that port. The port is closed afterwards, its claim kept for the
// reflash when a printer was found. An interrupting signal ends the search
// between two exchanges (exit status 128 + the signal; the caller reports it).
DetectOutcome runDetection(CliContext &ctx, const DetectOptions &options, bool printStatuses);

} // namespace zudezir::cli

// detect [--port P --speed S [--handshake H]] [--trace] (args without the
// command name). Returns 0 when a printer was found, 2 when not, 1 on a usage
// or port error, 128 + n after signal n.
int runDetect(const QStringList &args);
