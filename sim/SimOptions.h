// Command line of the printer simulator, kept apart from its I/O so that it
// can be checked without a pseudo-terminal.
#pragma once

#include "sim/FileAlteration.h"
#include "sim/PrinterModel.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace zudezir::sim {

struct SimSettings
{
    Options model;
    bool pace = false;        // bytes take their wire time in both directions
    QString logPath;          // every byte received, with the line settings in force
    QString linkPath;         // symlink made to the slave device
    QString tapPath;          // socket on which the writer reports its line settings
    int adapterLatencyMs = 0; // a USB adapter's latency timer toward the program
    FileAlteration alteration;
    bool help = false;
};

// Parses the arguments (without the program name). Returns an empty text on
// success, else what is wrong with them.
QString parseArguments(const QStringList &args, SimSettings &settings);

// STEP:KIND[:ARG...], e.g. "record:silence:5", "download:late:400",
// "record:late:5:800", "access:wrong:times=2". Returns an empty text on
// success, else what is wrong with it.
QString parseFault(QStringView text, Fault &fault);

QString helpText();

} // namespace zudezir::sim
