// The flash command of zudezir-cli: verification, detection and the reflash,
// in the order the wizard runs them.
#pragma once

#include <QStringList>

namespace zudezir::firmware {
struct FirmwareCheck;
}
namespace zudezir::cli {
struct CliContext;

// Why a file was refused, on standard error, the same words for one printer
// or for every printer at once.
void reportRefusedFile(const CliContext &ctx, const QString &file,
                       const firmware::FirmwareCheck &check);
} // namespace zudezir::cli

// flash FILE [--port P --speed S [--handshake xonxoff|hardware]] [--trace]
// (args without the command name).
//
// The file is verified first: a corrupt or unreadable file is refused before
// anything is sent to the printer. Then the printer is detected (the
// automatic search, on every port or on --port alone, or one exchange with
// --port and --speed) and the file is
// written into it. Progress goes to standard error, the outcome and a summary
// line ("records=N bytes=N seconds=S.mmm rate=N B/s") to standard output.
//
// Exit status: 0 finished with the printer's confirmation, 10 finished at the
// end of the file without it, 11 to 14 "Error code: #0001" to "#0004", 15
// transfer failure, 3 corrupt or unreadable file, 2 no printer found, 1 usage
// or platform error (port busy or gone, file vanished).
int runFlash(const QStringList &args);
