// What a reflash ends with and how far it has got, as values: the Step 3
// screen, the command-line tool and the update record each render them in
// their own way, and none of them reads a text or counts calls to find out.
#pragma once

#include <QString>
#include <QtGlobal>

namespace zudezir::reflash {

// One step of the record loop: after every record the printer acknowledged.
struct Progress
{
    // Whole part of 100 * acknowledged / the screen's maximum (the file's
    // bytes counted in records, header included): what the Percent caption
    // shows.
    int percent = 0;
    qint64 acknowledged = 0; // records the printer has acknowledged so far
    qint64 total = 0;        // records the check passed: the transfer's length
    qint64 bytes = 0;        // record bytes written, repeated attempts included
    qint64 elapsedMs = 0;    // time of the record loop on the delay clock
};

struct Outcome
{
    enum class Kind {
        FinishConfirmed, // the printer confirmed the last record
        FinishEndOfFile, // every checked record acknowledged, no confirmation
        Error1,          // silence after "M"
        Error2,          // "M" answered with another byte
        Error3,          // silence after the access sequence
        Error4,          // access sequence answered with another byte than 3
        TransferFailure, // a record refused three times, or the file changed under way
        PlatformFailure, // the port or the file failed
        Interrupted,     // the driver asked to stop (ReflashView::stopRequested)
        // How a run of zudezir-cli flash ends before any reflash: they share
        // the table below, never come from the reflash itself.
        FileRefused,  // the firmware file failed its check
        NoPrinter,    // detection found no printer
        PortUnusable, // detection found none, and a port could not be used
        UsageError,   // the command line, a port or file given that cannot be used
        // How zudezir-cli flash --all and station end, over all their ports
        // (each port's own update ends with one of the above).
        SomeFailed, // at least one printer's update failed, or a port could not be used
        NoneFound,  // no printer on any port, or no port to search
    };
    // How far the printer got when the reflash stopped.
    enum class Stage {
        NothingSent, // the printer is as it was
        BiosMonitor, // it answered the download request from its BIOS monitor
        RecordsSent, // records went out: its firmware is incomplete until a finish
    };

    Kind kind = Kind::PlatformFailure;
    int errorCode = 0;                // 1 to 4 for Error1 to Error4, else 0
    int unexpectedByte = -1;          // the byte that answered "M" (Error2 only)
    qint64 recordsAcknowledged = 0;   // records the printer took, the confirming one included
    qint64 recordsChecked = 0;        // records the check passed
    qint64 failingRecord = -1;        // the record (from 0) a transfer failure stopped at
    // After a transfer failure: no attempt of that record had any answer, the
    // printer stayed silent rather than refusing.
    bool recordUnanswered = false;
    QString reason;                   // a port or file failure's plain sentence
    bool fileChanged = false;         // the file no longer matched its check
    Stage stage = Stage::NothingSent; // where the printer stands
    qint64 bytesSent = 0;             // record bytes written, repeated attempts included
    qint64 loopMs = 0;                // time of the record loop on the delay clock

    bool transferStarted() const { return stage == Stage::RecordsSent; }
    // "Error code: #0002 + M" for the error codes, else empty.
    QString message() const;
};

// The one table of outcomes: what zudezir-cli flash exits with, the words of
// the update record's outcome field, and what the outcome means for the
// technician.
struct OutcomeInfo
{
    Outcome::Kind kind;
    int exitStatus; // Interrupted: 128, to which the signal's number is added
    const char *words;
    const char *meaning;
};

const OutcomeInfo &outcomeInfo(Outcome::Kind kind);
inline int exitStatusOf(Outcome::Kind kind)
{
    return outcomeInfo(kind).exitStatus;
}
// The whole table, in the order of the exit statuses' documentation.
const OutcomeInfo *outcomeTable(qsizetype *count);

} // namespace zudezir::reflash
