// What detection found, handed to whoever runs next (the reflash, the update
// record, a front end) as a value: nothing about the printer travels in the
// port object or in a status text.
#pragma once

#include "serial/LineSpeeds.h"

#include <QByteArray>
#include <QString>

namespace zudezir::detect {

struct Detection
{
    int port = 0;   // 1..6
    QString device; // the port's device on this run's map
    // The line of the last exchange with the printer: the reflash sends its
    // BIOS entry with these settings, exactly as detection left the port.
    // 57600 without flow control for a printer in its BIOS monitor.
    int speed = 0;
    serial::Handshake handshake = serial::Handshake::Hardware;
    // The flow control the printer's configuration byte asks for ("Xon-Xoff"
    // or "DSR/DTR Mode" on the screen).
    serial::Handshake askedHandshake = serial::Handshake::Hardware;
    // The identification as received, its terminator included, and as the
    // status text shows it (without the terminator); both empty in the BIOS
    // monitor.
    QByteArray identification;
    QString shownIdentification;
    // The printer waits in its BIOS monitor: the reflash skips the BIOS entry.
    bool biosMonitor = false;
    // The configuration byte, -1 when the printer sent none.
    int configuration = -1;

    // The printer as the update record names it.
    QString printerName() const
    {
        return biosMonitor ? QStringLiteral("BIOS monitor") : shownIdentification;
    }
};

} // namespace zudezir::detect
