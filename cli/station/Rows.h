// The station's rows: one per port, with the state its child last told,
// the texts a terminal shows for it, the summary and the exit status. Pure
// data: the supervisor feeds it the children's events, the renderer draws
// it, the tests read it.
#pragma once

#include "ChildLine.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zudezir::station {

struct PortRow
{
    enum class State {
        Waiting,   // nothing started yet
        Absent,    // the device is not there (an adapter unplugged)
        Searching, // the child searches the port
        Found,     // a printer answered, the update is about to start
        Sending,   // records go out
        Finished,  // the update finished (confirmed or at the end of the file)
        Failed,    // the update failed, or the port could not be used
        NoPrinter, // the search found none
        Stopped,   // a signal stopped it
    };

    QString label;      // "COM3", or the device path given
    QString argument;   // what the child gets as --port
    QString device;     // the device path
    QString stableName; // its /dev/serial/by-id or by-path name, else the device

    State state = State::Waiting;
    QString status;  // Searching: the detection's last status text
    QString printer; // the identification, once found
    int speed = 0;
    bool bios = false;
    qint64 acknowledged = 0;
    qint64 total = 0;
    QString outcome; // the child's words for how it ended
    QString meaning; // what that means, what to try
    int errorCode = 0;
    int exitStatus = -1;

    // Over a station's run: updates of this port that finished and failed,
    // and whether the printer just updated has yet to go away.
    int finishedCount = 0;
    int failedCount = 0;
    bool awaitingRemoval = false;

    // "percent of records", 0 to 100.
    int percent() const;
    // The state as a row shows it: "found at 115200 bauds", "records 40 of
    // 400 (10%)", "failed: Error code: #0003: what it means".
    QString stateText() const;
    // What the live line shows: the port, its stable name, the printer, the
    // state. Columns padded to the widths given.
    QString line(int labelWidth = 0, int nameWidth = 0) const;
    // What changes the plain output is worth a line for: the state, and
    // the transfer in steps of a tenth.
    QString changeKey() const;
};

// Feeds one event of the row's child into it; true when the row changed.
bool applyEvent(PortRow &row, const ChildEvent &event);
// The child ended with exitStatus (crashed: it died without one); a flash
// child's end counts for the port's update counts.
void applyFlashEnd(PortRow &row, int exitStatus, bool crashed);

struct Counts
{
    int finished = 0;
    int failed = 0;
    int noPrinter = 0;
    int stopped = 0; // printers a signal stopped before their update ended
    QStringList failedPorts;
};
Counts countRows(const QList<PortRow> &rows);
// "3 finished, 1 failed (COM4), 1 no printer", and ", 1 stopped" after a
// signal
QString countText(const Counts &counts);
// The summary table: a header and one row per port, then the count.
QStringList summaryLines(const QList<PortRow> &rows);
// 128+signal after a signal, else 0 when every printer found finished, or
// the exit status of the outcome table's SomeFailed or NoneFound.
int stationExitStatus(const QList<PortRow> &rows, int signal);

} // namespace zudezir::station
