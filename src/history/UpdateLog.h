// The update record: one line per update, in a per-user log, so that a
// technician who updates a row of printers can show which got which
// firmware and how it went. Both front ends write it; writing it never
// blocks an update and never fails one.
#pragma once

#include "reflash/Reflasher.h"
#include "session/Session.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace zudezir::history {

struct UpdateRecord
{
    QDateTime started;      // when the update began
    int port = 0;           // 1..6; 0 when no printer was reached
    QString device;         // the port's device
    QString speed;          // the printer's speed, "9600"
    QString printer;        // its identification, or "BIOS monitor"
    QString file;           // the firmware file, absolute path
    qint64 fileSize = -1;   // bytes; -1 unknown
    qint64 records = -1;    // records the check found in the file; -1 unknown
    qint64 recordsSent = 0; // records the printer took
    QString outcome;        // in plain words
    int exitStatus = 0;     // as zudezir-cli flash ends with it
    qint64 durationMs = 0;
};

// The log's place: $XDG_STATE_HOME/zudezir/updates.log, by default
// ~/.local/state/zudezir/updates.log.
QString defaultLogPath();

// One line, without its line end: the time, then tab-separated key=value
// fields. Values keep to one line: control characters are shown as \xNN.
QString formatRecord(const UpdateRecord &record);

// Appends the record's line to the log at path (its folder is made when
// missing). The line goes out in one write, so that two programs updating
// at once do not mix their lines. Returns an empty text, or, the first time
// in this process that the log cannot be written, why; later failures are
// silent. Never blocks on a FIFO or a device put there in place of the log.
QString appendRecord(const UpdateRecord &record, const QString &path = defaultLogPath());

// The identification in a detection status text ("ID    found on COM 1 at
// 9600 bauds" gives "ID"); the whole text when it has no such tail.
QString identificationFromStatus(const QString &status);

// The exit status zudezir-cli flash gives an outcome of the reflash, and the
// outcome in plain words.
int exitStatusOf(reflash::Reflasher::Outcome outcome);
QString describe(reflash::Reflasher::Outcome outcome);

// The record of an update about to start: the port and speed detection left
// on the session's port object, the printer as the detection status names it
// (or the BIOS monitor), the file with its size and the records it holds.
UpdateRecord recordBeforeUpdate(const session::Session &session, const QString &detectionStatus,
                                const QString &file);

// Completes the record with the reflash's outcome and what it sent, and
// appends it to the default log. Returns what appendRecord() returns.
QString recordAfterUpdate(UpdateRecord &record, reflash::Reflasher::Outcome outcome,
                          const reflash::ReflashStats &stats);

// Exit statuses of zudezir-cli flash beyond the reflash's outcomes.
inline constexpr int ExitUsage = 1;
inline constexpr int ExitNoPrinter = 2;
inline constexpr int ExitBadFile = 3;

} // namespace zudezir::history
