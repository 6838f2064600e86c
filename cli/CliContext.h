// What every command that talks to a printer needs: the session on the
// machine's real ports and the real delay clock, as the wizard makes it.
#pragma once

#include "session/Session.h"

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>
#include <memory>

namespace zudezir::cli {

QTextStream &out();
QTextStream &err();

struct CliContext
{
    CliContext();

    // `--port P`: COM1..COM6 (or 1..6) selects that port; anything else is a
    // device path that stands in for COM1 for this run. Returns the port
    // number, or 0 with a message on err() when P is unusable.
    int usePort(const QString &p);
    // `--trace`: every byte sent and received, in hex, with a time stamp and
    // the line settings, on standard error.
    void enableTrace();

    session::Session session;
    QElapsedTimer started;
};

} // namespace zudezir::cli
