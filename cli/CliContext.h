// What every command that talks to a printer needs: the real port object on
// the machine's port map, the real delay clock and the wizard state.
#pragma once

#include "serial/DelayClock.h"
#include "serial/MSComm.h"
#include "serial/QtSerialBackend.h"
#include "serial/Tempo.h"
#include "shell/SubMain.h"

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

    serial::QtDelayClock clock;
    serial::MSComm comm;
    serial::Tempo tempo;
    SubMain state;
    QElapsedTimer started;
};

} // namespace zudezir::cli
