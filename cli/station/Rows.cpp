/*
 * Keeps each port's state as its child reports it and turns that state into text. applyEvent
 * merges each JSON event into a row, and applyFlashEnd settles the state from the child's exit
 * status and counts the update. stateText, line and changeKey render one row. countRows totals all
 * rows, and countText, summaryLines and stationExitStatus build on that total. Words for exit
 * statuses come from the outcome table.
 */
#include "Rows.h"

#include "reflash/Outcome.h"

#include <QRegularExpression>

#include <algorithm>

namespace zudezir::station {

namespace {

using State = PortRow::State;

// The one outcome of a flash that ends with this exit status, from the
// table of outcomes; none when several share it (1) or none has it.
const reflash::OutcomeInfo *outcomeFor(int status)
{
    qsizetype count = 0;
    const reflash::OutcomeInfo *table = reflash::outcomeTable(&count);
    const reflash::OutcomeInfo *found = nullptr;
    for (qsizetype i = 0; i < count; ++i) {
        // An Interrupted entry stands for every status above 128, matching that status itself. For
        // lower statuses it takes -2, so it matches none of them.
        const int tableStatus = table[i].kind == reflash::Outcome::Kind::Interrupted
                                    ? (status > 128 ? status : -2)
                                    : table[i].exitStatus;
        if (tableStatus != status) continue;
        // A second entry with the same status makes the answer ambiguous, so nothing is returned.
        if (found) return nullptr;
        found = &table[i];
    }
    return found;
}

// A flash's exit status in words, for a child that ended without saying
// how (it crashed, or was killed before its last line).
QString wordsForStatus(int status)
{
    if (const reflash::OutcomeInfo *info = outcomeFor(status))
        return QString::fromUtf8(info->words);
    // These cover statuses the table cannot name: 1 is shared by port and file failures, and
    // anything else is simply a failure.
    return status == 1 ? QStringLiteral("port or file failure") : QStringLiteral("failed");
}

int speedOf(const QString &status)
{
    // Unlike the child-line parser, this needs the plural "bauds".
    static const QRegularExpression at(QStringLiteral("\\bat (\\d+) bauds"));
    const auto m = at.match(status);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString padded(const QString &text, int width)
{
    // A width of 0 (line()'s default) leaves the text unpadded.
    return width > 0 ? text.leftJustified(width) : text;
}

} // namespace

int PortRow::percent() const
{
    // An unknown or empty total gives 0 rather than dividing by it, and the clamp holds a count
    // past the total at 100. The division is integer, so 399 of 400 gives 99.
    if (total <= 0) return 0;
    return int(std::clamp<qint64>(100 * acknowledged / total, 0, 100));
}

QString PortRow::stateText() const
{
    // The child's own outcome words come first. The exit status's words are used only for a child
    // that never said how it ended. told then adds the meaning after a colon.
    const QString ended = outcome.isEmpty() ? wordsForStatus(exitStatus) : outcome;
    const QString told = meaning.isEmpty() ? ended : ended + QStringLiteral(": ") + meaning;
    QString text;
    switch (state) {
    case State::Waiting:
        text = QStringLiteral("waiting");
        break;
    case State::Absent:
        text = QStringLiteral("no device");
        break;
    case State::Searching:
        // Where the search is, in a few words: the status texts are the
        // wizard's long sentences.
        if (status.contains(QLatin1String("BIOS mode")))
            text = QStringLiteral("searching: BIOS monitor");
        else if (const int at = speedOf(status); at > 0)
            text = QStringLiteral("searching at %1 bauds").arg(at);
        else
            text = QStringLiteral("searching");
        break;
    case State::Found:
        text = bios ? QStringLiteral("in its BIOS monitor at %1 bauds").arg(speed)
                    : QStringLiteral("found at %1 bauds").arg(speed);
        break;
    case State::Sending:
        text = QStringLiteral("records %1 of %2 (%3%)").arg(acknowledged).arg(total).arg(percent());
        break;
    case State::Finished:
        text = ended;
        break;
    case State::Failed:
        text = QStringLiteral("failed: ") + told;
        break;
    case State::NoPrinter:
        text = QStringLiteral("no printer");
        break;
    case State::Stopped:
        text = QStringLiteral("stopped: ") + told;
        break;
    }
    if (awaitingRemoval) text += QStringLiteral("; waiting for the printer to go");
    return text;
}

QString PortRow::line(int labelWidth, int nameWidth) const
{
    QString text = padded(label, labelWidth) + QStringLiteral("  ") +
                   padded(stableName, nameWidth) + QStringLiteral("  ");
    // simplified() collapses runs of whitespace in the identification to single spaces.
    if (!printer.isEmpty()) text += printer.simplified() + QStringLiteral("  ");
    return text + stateText();
}

QString PortRow::changeKey() const
{
    // Only the tenth of the percentage counts while sending. 40 of 400 (10%) and 79 of 400 (19%)
    // share the key "sending 1", so a plain log gets one line per tenth.
    if (state == State::Sending) return QStringLiteral("sending %1").arg(percent() / 10);
    return stateText();
}

bool applyEvent(PortRow &row, const ChildEvent &event)
{
    // The change is judged on the rendered line, so an event that changes nothing shown returns
    // false.
    const QString before = row.line();
    // Printer, speed and BIOS flag are merged from every kind of event. A missing field (empty, 0
    // or false) leaves the row's value, and applyEvent never sets bios back to false.
    if (!event.printer.isEmpty()) row.printer = event.printer;
    if (event.speed > 0) row.speed = event.speed;
    if (event.bios) row.bios = true;
    switch (event.kind) {
    case ChildEvent::Kind::Status:
        // Detection's last status names the printer when it found one.
        if (row.state == State::Waiting || row.state == State::Searching ||
            row.state == State::NoPrinter || row.state == State::Absent) {
            row.state = State::Searching;
            row.status = event.text;
        }
        break;
    case ChildEvent::Kind::Found:
        row.state = State::Found;
        break;
    case ChildEvent::Kind::Progress:
        row.state = State::Sending;
        if (event.acknowledged >= 0) row.acknowledged = event.acknowledged;
        if (event.total >= 0) row.total = event.total;
        break;
    // The outcome only records what the child said; the state is settled by applyFlashEnd once the
    // process ends. reason replaces meaning even when it is empty.
    case ChildEvent::Kind::Outcome:
        if (event.acknowledged >= 0) row.acknowledged = event.acknowledged;
        if (event.total >= 0) row.total = event.total;
        row.outcome = event.outcome;
        row.meaning = event.reason;
        row.errorCode = event.errorCode;
        if (event.exitStatus >= 0) row.exitStatus = event.exitStatus;
        break;
    case ChildEvent::Kind::Other:
        break;
    }
    return row.line() != before;
}

void applyFlashEnd(PortRow &row, int exitStatus, bool crashed)
{
    // A crash leaves no exit status to keep, so -1 is stored.
    row.exitStatus = crashed ? -1 : exitStatus;
    if (crashed) {
        row.state = State::Failed;
        if (row.outcome.isEmpty())
            row.outcome = QStringLiteral("the update's process ended abnormally");
    } else if (exitStatus == 0 || exitStatus == 10) {
        row.state = State::Finished;
    } else if (exitStatus == 2) {
        row.state = State::NoPrinter;
    } else if (exitStatus > 128) {
        row.state = State::Stopped;
    } else {
        row.state = State::Failed;
    }
    // An error code or a transfer failure says what it means and what to
    // try; other failures their own reason.
    if (row.state == State::Failed && row.meaning.isEmpty() && exitStatus >= 11 && exitStatus <= 15)
        if (const reflash::OutcomeInfo *info = outcomeFor(exitStatus))
            row.meaning = QString::fromUtf8(info->meaning);
    // Each flash end counts once; NoPrinter and Stopped ends add to neither counter.
    if (row.state == State::Finished) ++row.finishedCount;
    if (row.state == State::Failed) ++row.failedCount;
}

Counts countRows(const QList<PortRow> &rows)
{
    Counts counts;
    for (const PortRow &row : rows) {
        counts.finished += row.finishedCount;
        counts.failed += row.failedCount;
        // A port is listed once, however many of its updates failed.
        if (row.failedCount > 0) counts.failedPorts << row.label;
        // A printer a signal stopped is neither finished nor failed: its
        // row says how far it got.
        if (row.state == State::Stopped && !row.printer.isEmpty())
            ++counts.stopped;
        else if (row.finishedCount == 0 && row.failedCount == 0 &&
                 (row.state == State::NoPrinter || row.state == State::Absent))
            ++counts.noPrinter;
    }
    return counts;
}

QString countText(const Counts &counts)
{
    QString failed = QStringLiteral("%1 failed").arg(counts.failed);
    if (!counts.failedPorts.isEmpty())
        failed += QStringLiteral(" (%1)").arg(counts.failedPorts.join(QStringLiteral(", ")));
    QString text = QStringLiteral("%1 finished, %2, %3 no printer")
                       .arg(counts.finished)
                       .arg(failed)
                       .arg(counts.noPrinter);
    if (counts.stopped > 0) text += QStringLiteral(", %1 stopped").arg(counts.stopped);
    return text;
}

QStringList summaryLines(const QList<PortRow> &rows)
{
    const QString port = QStringLiteral("PORT");
    const QString device = QStringLiteral("DEVICE");
    const QString printer = QStringLiteral("PRINTER");
    const QString records = QStringLiteral("RECORDS");
    // Each column starts at its header's width and widens to its longest cell.
    qsizetype w[4] = {port.size(), device.size(), printer.size(), records.size()};
    const auto recordText = [](const PortRow &row) {
        return row.total > 0 ? QStringLiteral("%1/%2").arg(row.acknowledged).arg(row.total)
                             : QStringLiteral("-");
    };
    for (const PortRow &row : rows) {
        w[0] = std::max(w[0], row.label.size());
        w[1] = std::max(w[1], row.stableName.size());
        w[2] = std::max(w[2], row.printer.simplified().size());
        w[3] = std::max(w[3], recordText(row).size());
    }
    const auto cells = [&](const QString &a, const QString &b, const QString &c, const QString &d,
                           const QString &e) {
        return (a.leftJustified(w[0]) + QStringLiteral("  ") + b.leftJustified(w[1]) +
                QStringLiteral("  ") + c.leftJustified(w[2]) + QStringLiteral("  ") +
                d.leftJustified(w[3]) + QStringLiteral("  ") + e)
            .trimmed();
    };
    QStringList lines = {cells(port, device, printer, records, QStringLiteral("OUTCOME"))};
    for (const PortRow &row : rows) {
        QString outcome = row.stateText();
        // The tally appears only on a port that saw more than one update, e.g. "(2 finished, 1
        // failed on this port)".
        if (row.finishedCount + row.failedCount > 1)
            outcome += QStringLiteral(" (%1 finished, %2 failed on this port)")
                           .arg(row.finishedCount)
                           .arg(row.failedCount);
        lines << cells(row.label, row.stableName,
                       row.printer.isEmpty() ? QStringLiteral("-") : row.printer.simplified(),
                       recordText(row), outcome);
    }
    lines << countText(countRows(rows));
    return lines;
}

int stationExitStatus(const QList<PortRow> &rows, int signal)
{
    // A signal overrides every count: SIGINT (2) gives 130.
    if (signal > 0) return 128 + signal;
    const Counts counts = countRows(rows);
    using Kind = reflash::Outcome::Kind;
    // Any failed update makes the whole run SomeFailed, even when others finished.
    if (counts.failed > 0) return reflash::exitStatusOf(Kind::SomeFailed);
    if (counts.finished == 0) return reflash::exitStatusOf(Kind::NoneFound);
    return 0;
}

} // namespace zudezir::station
