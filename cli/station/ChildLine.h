// What a child zudezir-cli (`flash FILE --port P --json`, `detect --port P
// --json`) tells through its JSON lines, as the station needs it. The
// child's field names are read in one place only (readChildLine): the
// station never depends on more of the child's output than this.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace zudezir::station {

struct ChildEvent
{
    enum class Kind {
        Status,   // a detection status text: the search goes on
        Found,    // a printer answered: its identification, speed, BIOS monitor
        Progress, // records acknowledged of the total
        Outcome,  // the last line: how the run ended
        Other,    // anything else the child says; passed on, not shown
    };
    Kind kind = Kind::Other;
    QString text;             // Status: the status text
    QString printer;          // Found, Outcome: the printer's identification
    int speed = 0;            // Found, Outcome: the line speed, 0 unknown
    bool bios = false;        // Found, Outcome: the printer waits in its BIOS monitor
    qint64 acknowledged = -1; // Progress, Outcome: records the printer took
    qint64 total = -1;        // Progress, Outcome: records in the file
    QString outcome;          // Outcome: in the update record's words
    QString reason;           // Outcome: a port or file failure's own sentence
    int errorCode = 0;        // Outcome: 1 to 4 for "Error code: #000N"
    int exitStatus = -1;      // Outcome: the child's exit status as it says it
};

// One line of a child's standard output. The object read comes back in
// *object (for --json, which passes the lines on); a line that is no JSON
// object gives nothing.
std::optional<ChildEvent> readChildLine(const QByteArray &line, QJsonObject *object = nullptr);

} // namespace zudezir::station
