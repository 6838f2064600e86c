// The update record: one line per update, in a per-user log, so that a
// technician who updates a row of printers can show which got which
// firmware and how it went. Both front ends write it; writing it never
// blocks an update and never fails one.
#pragma once

#include "detect/Detection.h"
#include "reflash/Outcome.h"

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
// ~/.local/state/zudezir/updates.log; empty when neither XDG_STATE_HOME nor
// HOME names a folder (there is no record then, never one at the root).
QString defaultLogPath();

// A field's value as the record keeps it: on one line, a backslash doubled
// and every invisible character escaped as visible() does, so that "\x1b"
// in a file name can never pass for an escaped byte.
QString recordValue(const QString &value);

// One line, without its line end: the time, then tab-separated key=value
// fields, each value as recordValue() writes it.
QString formatRecord(const UpdateRecord &record);

// Appends the record's line to the log at path. Missing folders are made
// 0700 and a new log 0600. Nothing is written through a symbolic link, into
// a folder or a log that belongs to another user (root running with a
// user's HOME), or into anything but a plain file; a FIFO or a device in
// the log's place never blocks. The line goes out in one write, so that two
// programs updating at once do not mix their lines; after a last line
// without its line end it starts on a line of its own. Returns an empty
// text, or, the first time in this process that the log cannot be written,
// why; later failures are silent.
QString appendRecord(const UpdateRecord &record, const QString &path = defaultLogPath());

// `zudezir-cli history --csv`: the columns of the header row, and one line
// of the log as a row of them (RFC 4180 quoting, CR LF not included). A
// value that a spreadsheet would take for a formula (=, +, -, @ first) is
// written with an apostrophe in front.
QString csvHeader();
QString csvRow(const QByteArray &logLine);

// The record of an update about to start: the port, its device and the
// speed where detection found the printer, the printer by its
// identification as shown (or the BIOS monitor), the file with its size and
// the records it holds.
UpdateRecord recordBeforeUpdate(const detect::Detection &detection, const QString &file);

// The outcome's part of the record: records the printer took, the outcome in
// the words of the outcome table and its exit status (128 + signal for an
// interruption by signal; 0 leaves the table's).
void recordOutcome(UpdateRecord &record, const reflash::Outcome &outcome, int signal = 0);

// Completes the record with the reflash's outcome and the time since it
// started, and appends it to the default log. Returns what appendRecord()
// returns.
QString recordAfterUpdate(UpdateRecord &record, const reflash::Outcome &outcome);

} // namespace zudezir::history
