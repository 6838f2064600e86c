// The reflash: puts the printer into its BIOS monitor, asks it for a
// download, unlocks it with the access sequence and sends the firmware file
// record by record, each record answered by one byte.
//
// The procedure knows nothing about widgets. It tells whoever drives it (the
// Step 3 screen, the command-line tool) what to show through ReflashView.
#pragma once

#include "detect/Detection.h"
#include "reflash/Outcome.h"
#include "session/Session.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace zudezir::firmware {
struct CheckedFirmware;
}

namespace zudezir::reflash {

// What the reflash tells the Step 3 screen (or the command-line tool); every
// call has an empty default.
class ReflashView
{
public:
    virtual ~ReflashView() = default;
    // Busy state.
    virtual void enterBusy() {}
    // The screen's progress bar: shown, its maximum (the file's bytes counted
    // in records) and its value, which moves about 75 times in a transfer.
    virtual void setProgressVisible(bool /*visible*/) {}
    virtual void setProgressMaximum(int /*maximum*/) {}
    virtual void setProgressValue(int /*value*/) {}
    // After every acknowledged record.
    virtual void progress(const Progress & /*progress*/) {}
    // Once, at the end, with port and file already closed.
    virtual void outcome(const Outcome & /*outcome*/) {}
    // Asked between two records (and before each phase of the download): true
    // ends the reflash there, with every record sent so far whole on the
    // line. The wizard asks when its window is closed or a signal came; the
    // command-line tool on a signal.
    virtual bool stopRequested() { return false; }
};

class Reflasher
{
public:
    // Borrows both; they must outlive the reflasher.
    Reflasher(session::Session &session, ReflashView &view);

    using Outcome = reflash::Outcome;

    // The whole procedure, on the port, speed and handshake where detection
    // found the printer, with a firmware file as its check saw it
    // (firmware::verifyForTransfer). Reports its outcome to the view once
    // and returns it. The procedure's own failures (port, file) never escape
    // as exceptions, and port and file are closed before the outcome is
    // reported.
    //
    // Only records that passed the check reach the printer, in the order
    // checked, and the file ends as a finish at its end only when all of
    // them have been acknowledged. The whole file is compared with the
    // check before the first byte goes to the printer, and each block again
    // before its records are sent. A file that no longer matches ends the
    // procedure with fileChangedReason(): as a platform failure while no
    // record has been sent, as a transfer failure once records have gone
    // out (the printer's firmware is then incomplete).
    Outcome writeFirmware(const detect::Detection &detection,
                          const firmware::CheckedFirmware &firmware);

    static QString fileChangedReason();

    // " 42%": the percentage with a blank in front, where a sign would go.
    static QString percentCaption(int percent);

    // The 13 bytes that unlock the download.
    static QByteArray accessSequence();

private:
    class FirmwareStream;

    Outcome::Kind run(const detect::Detection &detection, const firmware::CheckedFirmware &checked,
                      FirmwareStream &file);
    Outcome::Kind recordLoop(FirmwareStream &file);
    void closePortQuietly();
    void stopLoopClock();

    serial::MSComm &m_comm;
    serial::Tempo &m_tempo;
    ReflashView &m_view;
    Outcome m_outcome;
    qint64 m_loopStartMs = -1;
};

} // namespace zudezir::reflash
