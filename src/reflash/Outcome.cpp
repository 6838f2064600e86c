/*
 * Keeps one table that ties each outcome kind to its exit status, its record words and its
 * meaning. Lookups scan it by kind, because its rows follow the documentation's order, not the
 * enum's. Outcome::message() builds the code text for the four BIOS errors.
 */
#include "reflash/Outcome.h"
#include "serial/AnsiText.h"

#include <iterator>

namespace zudezir::reflash {

namespace {

using Kind = Outcome::Kind;

// Three kinds share exit status 1, so a status alone does not name a kind; Interrupted's 128 is a
// base to which the signal's number is added.
const OutcomeInfo Table[] = {
    {Kind::FinishConfirmed, 0, "finished, confirmed by the printer",
     "the printer confirmed the new firmware"},
    {Kind::FinishEndOfFile, 10, "finished at the end of the file, without confirmation",
     "every record was acknowledged, but the printer did not confirm the end"},
    {Kind::Error1, 11, "Error code: #0001",
     "no answer to the download request (\"M\"): the printer is not in its BIOS monitor, the "
     "cable is loose, or the printer is off; check the cable and the power, then run the update "
     "again"},
    {Kind::Error2, 12, "Error code: #0002",
     "the printer answered the download request with another byte (shown after the code): it "
     "did not enter its BIOS monitor; switch it off and on, then run the update again"},
    {Kind::Error3, 13, "Error code: #0003",
     "no answer to the access sequence: the line dropped during the request; check the cable "
     "and run the update again"},
    {Kind::Error4, 14, "Error code: #0004",
     "access refused: the printer's BIOS did not accept the download; run the update once more; "
     "if the code comes back, this printer cannot be updated with this utility"},
    {Kind::TransferFailure, 15, "transfer failure",
     "a record was refused three times, or the file changed during the transfer: the printer's "
     "firmware is incomplete and it waits in its BIOS monitor"},
    {Kind::FileRefused, 3, "file refused", "corrupt or unreadable file; nothing was sent"},
    {Kind::NoPrinter, 2, "no printer found", "no printer answered"},
    {Kind::PortUnusable, 1, "no printer found; a port could not be used",
     "no printer answered, and some port could not be used: the printer may be there"},
    {Kind::PlatformFailure, 1, "port or file failure",
     "the port or the file failed, or the file changed before any record was sent"},
    {Kind::UsageError, 1, "usage error", "the command line cannot be used as given"},
    {Kind::SomeFailed, 20, "some updates failed",
     "at least one printer's update failed, or a port could not be used: the summary names the "
     "ports"},
    {Kind::NoneFound, 21, "no printer on any port", "no printer answered on any port searched"},
    {Kind::Interrupted, 128, "interrupted",
     "stopped by a signal (128 + its number), between two records"},
};

} // namespace

const OutcomeInfo &outcomeInfo(Outcome::Kind kind)
{
    // A linear scan where the first matching row wins, so a later row with a duplicate kind would
    // never be returned.
    for (const OutcomeInfo &info : Table)
        if (info.kind == kind) return info;
    // Every kind has its row; an unknown value reads as the platform's failure.
    return outcomeInfo(Kind::PlatformFailure);
}

// Hands out the static array itself and writes its row count through count, which must point to a
// valid qsizetype.
const OutcomeInfo *outcomeTable(qsizetype *count)
{
    *count = qsizetype(std::size(Table));
    return Table;
}

QString Outcome::message() const
{
    switch (kind) {
    case Kind::Error1:
        return QStringLiteral("Error code: #0001");
    // The cast keeps the low eight bits of unexpectedByte, which run() fills from the first reply
    // byte only when it reports Error2.
    case Kind::Error2:
        // The byte itself, shown as a character.
        return QStringLiteral("Error code: #0002 + ") +
               serial::ansiChar(static_cast<quint8>(unexpectedByte));
    case Kind::Error3:
        return QStringLiteral("Error code: #0003");
    case Kind::Error4:
        return QStringLiteral("Error code: #0004");
    // The finishes, transfer failures and all the other kinds have no code text, so callers get an
    // empty string.
    default:
        return {};
    }
}

} // namespace zudezir::reflash
