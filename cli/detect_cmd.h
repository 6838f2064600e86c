// The detect command of zudezir-cli, and the detection the flash command
// runs before it writes anything.
#pragma once

#include "CliContext.h"

#include <QString>
#include <QStringList>

namespace zudezir::cli {

struct DetectOutcome
{
    int exitCode = 1;   // 0 printer found, 2 none found, 1 usage or platform error
    bool found = false; // the printer-found flag as detection left it
    bool bios = false;  // the printer waits in its BIOS monitor
    QString status;     // the final status text (empty after a usage error)
};

// Runs a detection on ctx as the arguments ask:
//   --port P --speed S [--handshake xonxoff|hardware]
//       one detection exchange, as Detect Printer does; the handshake defaults
//       to hardware ("DSR/DTR Mode"), as the port selection screen preselects
//   (no --port)
//       the automatic search over every port and speed, as Start does
//   --trace
//       every byte on standard error (CliContext::enableTrace)
// Anything else is a usage error. With printStatuses, each new status text
// goes to out() on its own line as it comes, the BIOS notice when the printer
// answered in its BIOS monitor, and the final status text last. Errors and
// ports that could not be used ("COMn (device): reason") go to err() always.
// Afterwards ctx.comm holds the port and line settings detection left (closed)
// and ctx.state its two flags, ready for the reflash.
DetectOutcome detectForCli(CliContext &ctx, const QStringList &args, bool printStatuses);

} // namespace zudezir::cli

// detect [--port P --speed S [--handshake H]] [--trace] (args without the
// command name). Returns 0 when a printer was found, 2 when not, 1 on a usage
// or platform error.
int runDetect(const QStringList &args);
