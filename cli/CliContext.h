// What every command that talks to a printer needs: the session on the
// machine's real ports and the real delay clock, as the wizard makes it, and
// the watch for interrupting signals.
#pragma once

#include "Output.h"
#include "SignalWatch.h"
#include "session/Session.h"

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>
#include <memory>

namespace zudezir::cli {

QTextStream &out();
QTextStream &err();

// "zudezir-cli COMMAND: WHAT" on standard error, WHAT shown with its control
// characters visible. Every error of the tool goes through here.
void error(const QString &command, const QString &what);

// A device that is a terminal or a console of this machine, never a serial
// port with a printer, by its device number: virtual consoles, /dev/tty,
// /dev/console, the pseudo-terminal multiplexer and the system's active
// console, whatever path or link names it. Writing the search's bytes there
// would go to a screen or a login prompt.
bool isConsoleDevice(const QString &device);

struct CliContext
{
    explicit CliContext(QString commandName);

    // `--port P`: COM1..COM6 (or 1..6) selects that port; anything else is a
    // device path that stands in for COM1 for this run. Returns the port
    // number, or 0 with a message on err() when P is unusable.
    int usePort(const QString &p);
    // "COM2 (/dev/ttyUSB0)", or "COM2 (not mapped)".
    QString portName(int port) const;
    // The port whose device is `device` on this run's map, 0 when none.
    int portOf(const QString &device) const;
    // `--trace`: every byte sent and received, in hex, with a time stamp and
    // the line settings, on standard error.
    void enableTrace();
    void fail(const QString &what) const { error(command, what); }

    QString command;
    // Standard output of detect and flash: for a person, or JSON lines.
    Output output;
    session::Session session;
    SignalWatch interrupts;
    QElapsedTimer started;
};

} // namespace zudezir::cli
