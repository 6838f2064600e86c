// The station's rows and their rendering, fed recorded lines of children:
// what each port's line says after each line, the plain and live output,
// the summary and the exit status.
#include "station/ChildLine.h"
#include "station/Renderer.h"
#include "station/Rows.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace zudezir::station;

namespace {

// Lines as `zudezir-cli flash FILE --port P --json` writes them.
const char *const SearchLine =
    R"({"event":"status","text":"Attempting to contact printer on COM 1 at 115200 bauds."})";
// This search line names COM1 without a space and without a speed, unlike SearchLine; the row
// shows "searching: BIOS monitor".
const char *const BiosSearchLine =
    R"({"event":"status","text":"Attempting to contact printer in BIOS mode on COM1"})";
const char *const FoundLine =
    R"({"event":"status","final":true,"text":"LQ-2090    found on COM 1 at 115200 bauds"})";
// The \n sequences are JSON escapes inside one text value. This line carries no speed, yet the row
// reads "in its BIOS monitor at 57600 bauds", so the row supplies that speed itself.
const char *const BiosLine =
    R"({"event":"notice","text":"The previous firmware upgrade has not been completed \n)"
    R"(successfully, or the BIOS has been updated.\n\nEntering in BIOS monitor."})";
// 40 of 400 records with percent 10 gives the row text "records 40 of 400 (10%)".
const char *const ProgressLine =
    R"({"event":"progress","percent":10,"records":40,"total":400,"bytes":520,"seconds":0.5})";
const char *const FinishedLine =
    R"({"device":"/dev/ttyUSB0","event":"outcome","exitStatus":0,"file":"/fw/X1.fir",)"
    R"("outcome":"finished, confirmed by the printer","port":1,"printer":"LQ-2090",)"
    R"("records":400,"seconds":5.2,"sent":400,"size":5200,"speed":115200,"status":0})";
// errorCode 3 makes the row's text add a meaning after "Error code: #0003". exitStatus 13 is the
// status the test passes to applyFlashEnd.
const char *const Error3Line =
    R"({"errorCode":3,"event":"outcome","exitStatus":13,"message":"Error code: #0003",)"
    R"("outcome":"Error code: #0003","printer":"LQ-2090","records":400,"sent":0,"status":13})";
// The reason is appended after the outcome, giving "failed: port or file failure: COM1
// (/dev/ttyUSB0): the device is gone".
const char *const VanishedLine =
    R"({"event":"outcome","exitStatus":1,"outcome":"port or file failure",)"
    R"("reason":"COM1 (/dev/ttyUSB0): the device is gone","records":400,"sent":5,"status":1})";

// The label doubles as the argument. Device and stableName are fixed, so the expected line() and
// summary texts can be written out in full.
PortRow row(const QString &label = QStringLiteral("COM1"))
{
    PortRow r;
    r.label = label;
    r.argument = label;
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.stableName = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1");
    return r;
}

// The default exitStatus -1 with crashed false leaves the row as still running, because
// applyFlashEnd is skipped. A constant that fails to parse is reported and skipped, not applied.
PortRow fed(std::initializer_list<const char *> lines, int exitStatus = -1, bool crashed = false)
{
    PortRow r = row();
    for (const char *line : lines) {
        const auto event = readChildLine(QByteArray(line));
        EXPECT_TRUE(event.has_value()) << line;
        if (event) applyEvent(r, *event);
    }
    if (exitStatus >= 0 || crashed) applyFlashEnd(r, exitStatus, crashed);
    return r;
}

} // namespace

TEST(StationRows, EachLineOfAChildMovesItsRow)
{
    using State = PortRow::State;
    // Rows that end without an outcome line take their state from the exit status alone. 2 gives
    // no printer, 130 stopped, 15 failed with an explanation, and 10 finished without
    // confirmation.
    struct Case
    {
        const char *name;
        std::initializer_list<const char *> lines;
        int exitStatus; // -1: still running
        State state;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing yet", {}, -1, State::Waiting, "waiting"},
        {"searching", {SearchLine}, -1, State::Searching, "searching at 115200 bauds"},
        {"searching the monitor", {BiosSearchLine}, -1, State::Searching,
         "searching: BIOS monitor"},
        {"found", {SearchLine, FoundLine}, -1, State::Found, "found at 115200 bauds"},
        {"bios monitor", {BiosSearchLine, BiosLine}, -1, State::Found,
         "in its BIOS monitor at 57600 bauds"},
        {"sending", {FoundLine, ProgressLine}, -1, State::Sending, "records 40 of 400 (10%)"},
        {"finished", {FoundLine, ProgressLine, FinishedLine}, 0, State::Finished,
         "finished, confirmed by the printer"},
        {"error code, with what it means", {FoundLine, Error3Line}, 13, State::Failed,
         "failed: Error code: #0003: no answer to the access sequence: the line dropped during "
         "the request; check the cable and run the update again"},
        {"vanished port, with its reason", {FoundLine, ProgressLine, VanishedLine}, 1,
         State::Failed, "failed: port or file failure: COM1 (/dev/ttyUSB0): the device is gone"},
        {"no printer", {SearchLine}, 2, State::NoPrinter, "no printer"},
        {"stopped without a last line", {FoundLine, ProgressLine}, 130, State::Stopped,
         "stopped: interrupted"},
        {"transfer failure said by the status alone", {FoundLine, ProgressLine}, 15,
         State::Failed,
         "failed: transfer failure: a record was refused three times, or the file changed "
         "during the transfer: the printer's firmware is incomplete and it waits in its BIOS "
         "monitor"},
        {"end of the file said by the status alone", {FoundLine}, 10, State::Finished,
         "finished at the end of the file, without confirmation"},
    };
    // clang-format on
    for (const Case &c : cases) {
        const PortRow r = fed(c.lines, c.exitStatus);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.stateText().toStdString(), c.text) << c.name;
    }
    // A child that crashed mid-transfer ended without a last line.
    const PortRow crashed = fed({FoundLine, ProgressLine}, -1, true);
    // A crash with no status (-1) is still a failure, because crashed alone makes fed call
    // applyFlashEnd.
    EXPECT_EQ(crashed.state, State::Failed);
    EXPECT_EQ(crashed.stateText(), QStringLiteral("failed: the update's process ended abnormally"));
}

TEST(StationRows, LinesThatAreNoObjectAreLeftAlone)
{
    // An empty line, key=value text, a JSON array, a truncated object and a bare null all give no
    // event.
    for (const char *line : {"", "records=4 bytes=52", "[1,2]", "{\"event\":", "null"})
        EXPECT_FALSE(readChildLine(QByteArray(line)).has_value()) << line;
    // An event the station does not know changes nothing.
    PortRow r = fed({FoundLine});
    const auto other = readChildLine(R"({"event":"verified","records":400})");
    ASSERT_TRUE(other.has_value());
    // false is what the caller checks before rerendering (see feed below), so an unknown event
    // draws nothing.
    EXPECT_FALSE(applyEvent(r, *other));
    EXPECT_EQ(r.state, PortRow::State::Found);
}

TEST(StationRows, LineShowsPortStableNamePrinterAndState)
{
    const PortRow r = fed({FoundLine, ProgressLine});
    // "LQ-2090" comes from the text before "found" in FoundLine. The four spaces after COM1 fit
    // padding to width 6 plus a two-space gap.
    EXPECT_EQ(
        r.line(6, 0),
        QStringLiteral("COM1    /dev/serial/by-id/usb-FTDI_A1  LQ-2090  records 40 of 400 (10%)"));
}

TEST(StationRows, CountsAndExitStatus)
{
    const PortRow finished = fed({FoundLine, FinishedLine}, 0);
    PortRow failed = fed({FoundLine, Error3Line}, 13);
    failed.label = QStringLiteral("COM4");
    const PortRow empty = fed({SearchLine}, 2);
    PortRow absent = row(QStringLiteral("/dev/ttyUSB9"));
    absent.state = PortRow::State::Absent;
    const PortRow stopped = fed({FoundLine, ProgressLine}, 130);

    // An absent port and a port without a printer do not make the run fail: the status is 0.
    EXPECT_EQ(stationExitStatus({finished, empty, absent}, 0), 0);
    // One failed row turns the station's status into 20.
    EXPECT_EQ(stationExitStatus({finished, failed, empty}, 0), 20);
    // Nothing finished and nothing failed gives 21.
    EXPECT_EQ(stationExitStatus({empty, absent}, 0), 21);
    // A stopped row makes the station end with 130, the same status as the stopped child.
    EXPECT_EQ(stationExitStatus({finished, stopped}, 2), 130);

    // Failed rows are listed by label, and the absent row adds to no count. A "stopped" part
    // appears only when a row stopped.
    EXPECT_EQ(countText(countRows({finished, failed, empty, absent})),
              QStringLiteral("1 finished, 1 failed (COM4), 2 no printer"));
    EXPECT_EQ(countText(countRows({finished, stopped})),
              QStringLiteral("1 finished, 0 failed, 0 no printer, 1 stopped"));
}

TEST(StationRows, StationCountsEveryUpdateOfAPort)
{
    // The row is reused for a second update that fails, and the counts keep both outcomes rather
    // than only the last.
    PortRow r = fed({FoundLine, FinishedLine}, 0);
    for (const char *line : {FoundLine, Error3Line})
        applyEvent(r, *readChildLine(QByteArray(line)));
    applyFlashEnd(r, 13, false);
    const Counts counts = countRows({r});
    EXPECT_EQ(counts.finished, 1);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(
        summaryLines({r}).at(1).endsWith(QStringLiteral("(1 finished, 1 failed on this port)")),
        true)
        << summaryLines({r}).at(1).toStdString();
}

TEST(StationRenderer, PipedPrintsOneLinePerChangeAndTheSummary)
{
    QByteArray bytes;
    QTextStream out(&bytes);
    // false selects piped output: plain lines, with no escape sequences.
    Renderer renderer(out, false);
    QList<PortRow> rows = {row(QStringLiteral("COM1")), row(QStringLiteral("COM2"))};
    // The stable-name column then shows /dev/ttyUSB1; the expected COM2 line below depends on it.
    rows[1].stableName = QStringLiteral("/dev/ttyUSB1");
    const auto feed = [&](qsizetype i, const char *line) {
        if (applyEvent(rows[i], *readChildLine(QByteArray(line)))) renderer.rowChanged(rows, i);
    };
    feed(0, FoundLine);
    feed(1, SearchLine);
    feed(1, SearchLine); // the same status again: no new line
    // 400 progress lines, one per record, without percent. Only 11 output lines mention records,
    // so the renderer throttles them.
    for (int acknowledged = 1; acknowledged <= 400; ++acknowledged)
        feed(0, QStringLiteral(R"({"event":"progress","records":%1,"total":400})")
                    .arg(acknowledged)
                    .toUtf8()
                    .constData());
    // COM2 ends with status 2 and no outcome line. rowChanged is called by hand, because
    // applyFlashEnd does not go through feed.
    applyFlashEnd(rows[1], 2, false);
    renderer.rowChanged(rows, 1);
    feed(0, FinishedLine);
    applyFlashEnd(rows[0], 0, false);
    renderer.finish(rows);

    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    QStringList sending;
    for (const QString &line : lines)
        if (line.contains(QLatin1String("records "))) sending << line;
    // A line at each tenth of the transfer, not one per record.
    EXPECT_EQ(sending.size(), 11) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains("\x1b")) << "no terminal control in piped output";
    EXPECT_EQ(bytes.count("searching"), 1);
    // The running count each time it changes.
    EXPECT_TRUE(bytes.contains("COM2  /dev/ttyUSB1                   no printer\n"
                               "0 finished, 0 failed, 1 no printer\n"))
        << bytes.toStdString();
    // The all-zero count appears once: a count is written only when it differs from the last one.
    EXPECT_EQ(bytes.count("0 finished, 0 failed, 0 no printer\n"), 1) << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("1 finished, 0 failed, 1 no printer\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("PORT  DEVICE                         PRINTER  RECORDS  OUTCOME\n"))
        << bytes.toStdString();
}

TEST(StationRenderer, LiveRedrawsTheRowsInPlaceWithinTheWidth)
{
    QByteArray bytes;
    QTextStream out(&bytes);
    // Live mode with width 40.
    Renderer renderer(out, true, 40);
    QList<PortRow> rows = {fed({FoundLine}), fed({SearchLine})};
    renderer.redraw(rows);
    // No cursor-up on the first drawing: nothing was drawn yet to move over.
    EXPECT_FALSE(bytes.contains("\x1b[3A")) << "the first drawing starts where the cursor is";
    const qsizetype first = bytes.size();
    applyEvent(rows[0], *readChildLine(ProgressLine));
    renderer.rowChanged(rows, 0);
    const QByteArray again = bytes.mid(first);
    // Up over the two rows and the count.
    ASSERT_TRUE(again.startsWith("\x1b[3A")) << again.toStdString();
    // mid(4) skips the four bytes of ESC[3A.
    const QList<QByteArray> lines = again.mid(4).split('\n');
    ASSERT_EQ(lines.size(), 4); // two rows, the count and what follows the last line end
    EXPECT_EQ(lines[2], QByteArray("\r0 finished, 0 failed, 0 no printer\x1b[K"));
    for (const QByteArray &line : lines.mid(0, 3)) {
        ASSERT_TRUE(line.startsWith('\r') && line.endsWith("\x1b[K")) << line.toStdString();
        // Short of the last column, so that no line wraps.
        EXPECT_LE(line.size() - 1 - 3, 39) << line.toStdString();
    }
}
