// Step 3: the six states of the reflash screen, and where Back leads.
#include "Firmware.h"
#include "ShellFixture.h"
#include "shell/BrowserPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

// One snapshot of the Step 3 screen, filled by controls() and compared field by field by
// expectControls(). The rows below build it in braces, so the order of these fields is the order
// of their values.
struct Controls
{
    bool backEnabled;
    QString back;
    bool reflashEnabled;
    bool exitEnabled;
    bool percentVisible;
    bool progressVisible;
    // Only the file name of the pane's current page, so expectations such as "Step3.html" do not
    // depend on the folder the pages come from.
    QString page;
    Qt::CursorShape pointer;
};

// Fixture that brings a simulated printer to Step 3 and reads the screen's state.
class Step3Screen : public ShellTest
{
protected:
    // Through Start and Step 2 to a Ready Step 3, with `records` records.
    shell::Step3 *reach(sim::Options printer, int records = 100)
    {
        // The printer answers on port 1, the port the update record test expects as COM1.
        plugPrinter(1, std::move(printer));
        shell::Step1 *step1 = startAtStep1();
        control<QPushButton>(step1, "Start")->click();
        EXPECT_TRUE(wizard->step2()->isVisible());
        // Cleared so that later checks of messages count only what comes after Step 2.
        messages.messages.clear();
        // Kept in `file` so that tests can remove it or name it again after a return to Step 1.
        file = writeFirmware(files.filePath(QStringLiteral("fw.p32")), records);
        control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
        control<QPushButton>(wizard->step2(), "Next")->click();
        return wizard->step3();
    }
    static Controls controls(shell::Step3 *s)
    {
        // Back is looked up twice, once for its state and once for its caption.
        return {control<QPushButton>(s, "Back")->isEnabled(),
                control<QPushButton>(s, "Back")->text(),
                control<QPushButton>(s, "Reflash")->isEnabled(),
                control<QPushButton>(s, "Exit")->isEnabled(),
                control<QLabel>(s, "Percent")->isVisible(),
                control<QProgressBar>(s, "ProgressBar")->isVisible(),
                QFileInfo(control<shell::BrowserPane>(s, "WebBrowser")->currentPage()).fileName(),
                s->cursor().shape()};
    }
    static void expectControls(const Controls &got, const Controls &want)
    {
        // One expectation per field, so every field that differs is reported, not just the first.
        EXPECT_EQ(got.backEnabled, want.backEnabled);
        EXPECT_EQ(got.back, want.back);
        EXPECT_EQ(got.reflashEnabled, want.reflashEnabled);
        EXPECT_EQ(got.exitEnabled, want.exitEnabled);
        EXPECT_EQ(got.percentVisible, want.percentVisible);
        EXPECT_EQ(got.progressVisible, want.progressVisible);
        EXPECT_EQ(got.page, want.page);
        EXPECT_EQ(got.pointer, want.pointer);
    }
    // Holds fw.p32 for the length of the test.
    QTemporaryDir files;
    QString file;
};

// The design caption of Back, two spaces included; the outcomes replace it with "Retry" or
// "Restart".
const QString Back = QStringLiteral("<--  Back");

TEST_F(Step3Screen, ReadyThenBusyWhileTheTransferRuns)
{
    sim::Options printer;
    // Equal to the 100 records that reach() writes.
    printer.finishAfter = 100;
    // The echo of the download request comes late, so the busy screen can
    // be looked at before anything is acknowledged.
    printer.faults = {{sim::Step::DownloadRequest, sim::FaultKind::Late, -1, 200, 1}};
    shell::Step3 *s = reach(printer);
    expectControls(controls(s),
                   {true, Back, true, true, false, false, "Step3.html", Qt::ArrowCursor});
    EXPECT_EQ(control<QPushButton>(s, "Reflash")->text(), QStringLiteral("Update"));

    bool checked = false;
    // Queued on the virtual clock before the click, so it can run only while the click's transfer
    // moves the clock; `checked` at the end proves it did.
    clock->schedule(5, [&] {
        expectControls(controls(s),
                       {false, Back, false, false, true, true, "Step3bis.html", Qt::WaitCursor});
        // Until the first record is acknowledged, the label keeps its caption.
        EXPECT_EQ(control<QLabel>(s, "Percent")->text(), QStringLiteral("100%"));
        checked = true;
    });
    control<QPushButton>(s, "Reflash")->click();
    // On failure, names the page and first message the run ended with.
    EXPECT_TRUE(checked) << QFileInfo(control<shell::BrowserPane>(s, "WebBrowser")->currentPage())
                                .fileName()
                                .toStdString()
                         << " "
                         << (messages.messages.empty() ? std::string()
                                                       : messages.messages[0].text.toStdString());
}

// One outcome of an update: `want` holds both when the message box opens and after the click. An
// empty `message` means no box at all; an empty `percent` leaves the label unchecked.
struct OutcomeRow
{
    // Also the suffix of the test's name and of its screenshot.
    const char *name;
    std::function<void(sim::Options &)> printer;
    Controls want;
    bool focusOnExit;
    QString message;
    QString percent;
};

class Step3Outcome : public Step3Screen, public ::testing::WithParamInterface<OutcomeRow>
{
};

TEST_P(Step3Outcome, LeavesItsStateWithPortClosed)
{
    const OutcomeRow &row = GetParam();
    sim::Options printer;
    row.printer(printer);
    shell::Step3 *s = reach(printer);
    bool stateBeforeBox = false;
    // Runs when the message service shows a box, so the screen is checked at that moment.
    messages.onShow = [&](const QString &) {
        // The box opens over the error page, buttons already in their state.
        expectControls(controls(s), row.want);
        stateBeforeBox = true;
    };
    control<QPushButton>(s, "Reflash")->click();
    // Reset so the hook, which holds locals by reference, is never called after this test.
    messages.onShow = nullptr;
    shoot(s, QStringLiteral("step3-") + QString::fromLatin1(row.name));
    expectControls(controls(s), row.want);
    // Every outcome leaves the port closed.
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    if (row.focusOnExit) {
        EXPECT_EQ(s->focusWidget(), control<QPushButton>(s, "Exit"));
    }
    if (row.message.isEmpty()) {
        EXPECT_TRUE(messages.messages.empty());
    } else {
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text, row.message);
        EXPECT_EQ(messages.messages[0].icon, shell::MessageService::Icon::Critical);
        // Proves the hook ran, so the state was already set when the box opened.
        EXPECT_TRUE(stateBeforeBox);
    }
    if (!row.percent.isEmpty()) {
        EXPECT_EQ(control<QLabel>(s, "Percent")->text(), row.percent);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, Step3Outcome,
    ::testing::Values(
        OutcomeRow{"ErrorCode",
                   [](sim::Options &o) {
                       // A printer that stays silent after the download request gives error code
                       // #0001 and the first error page.
                       o.faults = {{sim::Step::DownloadRequest, sim::FaultKind::Silence}};
                   },
                   {true, "Retry", false, true, false, false, "Step3Err1.html", Qt::ArrowCursor},
                   false,
                   "Error code: #0001",
                   {}},
        OutcomeRow{"TransferFailure",
                   [](sim::Options &o) {
                       // Record 7 refused three times gives the second error page, no message box,
                       // and the focus on Exit.
                       o.refuseRecord = 7;
                       o.refuseTimes = 3;
                   },
                   {true, "Retry", false, true, false, false, "Step3Err2.html", Qt::ArrowCursor},
                   true,
                   {},
                   {}},
        OutcomeRow{"FinishWithConfirmation",
                   [](sim::Options &o) { o.finishAfter = 100; },
                   {true, "Restart", false, true, false, false, "Step3Fin.html", Qt::ArrowCursor},
                   true,
                   {},
                   {}},
        OutcomeRow{"FinishAtEndOfFile",
                   [](sim::Options &) {},
                   {false, Back, false, false, true, false, "Step3Fin.html", Qt::ArrowCursor},
                   false,
                   {},
                   QStringLiteral(" 100%")}),
    [](const ::testing::TestParamInfo<OutcomeRow> &p) { return std::string(p.param.name); });

TEST_F(Step3Screen, RetryLeadsToStep1AndTheNextArrivalIsReadyAgain)
{
    sim::Options printer;
    // A wrong byte in the access exchange gives error code #0004.
    printer.faults = {{sim::Step::Access, sim::FaultKind::WrongByte, -1, 400, 1}};
    shell::Step3 *s = reach(printer);
    shell::Step1 *step1 = wizard->step1();
    // Kept to show that going back by Retry leaves Step 1's scan status as it was.
    const QString status = control<QLabel>(step1, "ScanStatus")->text();
    control<QPushButton>(s, "Reflash")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("Error code: #0004"));
    ASSERT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));

    // Retry leads to Step 1, not Step 2: Step 2 and the port selection are hidden too.
    control<QPushButton>(s, "Back")->click();
    EXPECT_TRUE(s->isHidden());
    EXPECT_TRUE(wizard->step2()->isHidden());
    EXPECT_TRUE(wizard->portSelection()->isHidden());
    EXPECT_TRUE(step1->isVisible());
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(), status);

    // Start again, on to Step 3: Ready, and the update now goes through.
    messages.messages.clear();
    control<QPushButton>(step1, "Start")->click();
    // Step 2 was loaded afresh: its Next waits for the file to be named again.
    EXPECT_FALSE(control<QPushButton>(wizard->step2(), "Next")->isEnabled());
    // Clearing first makes setText() a real change of text, whatever the reloaded field held.
    control<QLineEdit>(wizard->step2(), "FileName")->clear();
    control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
    control<QPushButton>(wizard->step2(), "Next")->click();
    expectControls(controls(s),
                   {true, Back, true, true, false, false, "Step3.html", Qt::ArrowCursor});
    // The same printer now gets through the update to the finish page.
    control<QPushButton>(s, "Reflash")->click();
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(s, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("Step3Fin.html"));
}

// Every arrival gives Update the focus, so that Enter starts the update:
// also the arrivals after an outcome, when the window is shown while Update
// is still disabled from the last run.
struct ArrivalRow
{
    const char *name;
    std::function<void(sim::Options &)> printer;
    QString back;
    bool biosMonitor; // the printer waits in its BIOS monitor after the outcome
};

// GoogleTest then shows a row by its name rather than by its bytes.
void PrintTo(const ArrivalRow &row, std::ostream *os)
{
    *os << row.name;
}

class Step3Arrival : public Step3Screen, public ::testing::WithParamInterface<ArrivalRow>
{
};

TEST_P(Step3Arrival, GivesUpdateTheFocus)
{
    const ArrivalRow &row = GetParam();
    sim::Options printer;
    row.printer(printer);
    // Twenty records, matching finishAfter = 20 in the Finish row.
    shell::Step3 *s = reach(printer, 20);
    auto focused = [&] {
        // "none" when nothing has the focus, so a failure reads as a name.
        return s->focusWidget() ? s->focusWidget()->objectName().toStdString() : "none";
    };
    EXPECT_EQ(focused(), "Reflash");
    control<QPushButton>(s, "Reflash")->click();
    ASSERT_EQ(control<QPushButton>(s, "Back")->text(), row.back);
    // Retry and Restart both lead back to Step 1.
    control<QPushButton>(s, "Back")->click();

    // The first search finds the printer again, also one whose BIOS monitor
    // was left in the middle of a download.
    control<QPushButton>(wizard->step1(), "Start")->click();
    ASSERT_TRUE(wizard->step2()->isVisible());
    ASSERT_TRUE(wizard->detection().has_value());
    // The error rows leave the printer in its BIOS monitor, the Finish row does not.
    EXPECT_EQ(wizard->detection()->biosMonitor, row.biosMonitor);
    control<QLineEdit>(wizard->step2(), "FileName")->clear();
    control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
    control<QPushButton>(wizard->step2(), "Next")->click();
    ASSERT_TRUE(s->isVisible());
    EXPECT_EQ(focused(), "Reflash");
}

INSTANTIATE_TEST_SUITE_P(
    AfterEachOutcome, Step3Arrival,
    ::testing::Values(
        ArrivalRow{
            "ErrorCode",
            [](sim::Options &o) {
                o.faults = {{sim::Step::DownloadRequest, sim::FaultKind::Silence, -1, 400, 1}};
            },
            QStringLiteral("Retry"), true},
        ArrivalRow{"TransferFailure",
                   [](sim::Options &o) {
                       // Record 3 of the 20, refused three times.
                       o.refuseRecord = 3;
                       o.refuseTimes = 3;
                   },
                   QStringLiteral("Retry"), true},
        ArrivalRow{"Finish", [](sim::Options &o) { o.finishAfter = 20; }, QStringLiteral("Restart"),
                   false}),
    [](const ::testing::TestParamInfo<ArrivalRow> &p) { return std::string(p.param.name); });

// On a Ready screen, Back keeps its design caption and returns to Step 2 with the file name still
// filled in.
TEST_F(Step3Screen, BackWithItsDesignCaptionLeadsToStep2)
{
    shell::Step3 *s = reach({});
    control<QPushButton>(s, "Back")->click();
    EXPECT_TRUE(s->isHidden());
    EXPECT_TRUE(wizard->step2()->isVisible());
    EXPECT_EQ(control<QLineEdit>(wizard->step2(), "FileName")->text(), file);
}

TEST_F(Step3Screen, AFileThatVanishedBeforeUpdateIsReportedPlainly)
{
    shell::Step3 *s = reach({});
    // The file goes after the check of Step 2 and before the update.
    QFile::remove(file);
    control<QPushButton>(s, "Reflash")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QFileInfo(file).fileName()))
        << messages.messages[0].text.toStdString();
    EXPECT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));
    EXPECT_TRUE(control<QPushButton>(s, "Back")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(s, "Exit")->isEnabled());
    // The failure still leaves the port closed.
    EXPECT_FALSE(wizard->session().comm().PortOpen());
}

// Each update in the wizard adds its line to the update record, whatever
// the outcome, without a word on the screen.
TEST_F(Step3Screen, EachUpdateAddsALineToTheUpdateRecord)
{
    // A fresh folder for the record, so only this test's lines are in it.
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));

    sim::Options printer;
    printer.finishAfter = 100;
    shell::Step3 *s = reach(printer);
    // The printer's name is the part before "    found on COM " in this text.
    const QString status = control<QLabel>(wizard->step1(), "ScanStatus")->text();
    control<QPushButton>(s, "Reflash")->click();
    ASSERT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Restart"));
    control<QPushButton>(s, "Back")->click();
    QFile::remove(file); // the next update fails: recorded all the same
    control<QPushButton>(wizard->step1(), "Start")->click();
    control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
    // Step 3 is loaded and its update started by direct calls, not through Step 2's Next.
    wizard->step3()->Form_Load();
    messages.messages.clear();
    wizard->step3()->Reflash_Click();
    qputenv("XDG_STATE_HOME", previous);

    EXPECT_EQ(messages.messages.size(), 1u) << "the failure's own message, nothing more";
    QFile log(state.filePath(QStringLiteral("zudezir/updates.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two lines, each ending in a newline, split into three items, the last of them empty.
    ASSERT_EQ(lines.size(), 3);
    const QString first = QString::fromUtf8(lines.at(0));
    // The first line is for the update that finished on COM1.
    EXPECT_TRUE(first.contains(QLatin1String("\tport=COM1 (")));
    EXPECT_TRUE(first.contains(QLatin1String("\tprinter=") +
                               status.section(QLatin1String("    found on COM "), 0, 0) +
                               QLatin1Char('\t')))
        << qPrintable(first) << qPrintable(status);
    EXPECT_TRUE(first.contains(QLatin1String("\tfile=") + QFileInfo(file).absoluteFilePath() +
                               QLatin1String("\t")));
    EXPECT_TRUE(first.contains(QLatin1String(
        "\trecords=100\tsent=100\toutcome=finished, confirmed by the printer\tstatus=0\t")))
        << qPrintable(first);
    // The second line is for the update without a file: nothing sent, status 1.
    EXPECT_TRUE(lines.at(1).contains("\tsent=0\toutcome=port or file failure\tstatus=1\t"))
        << lines.at(1).constData();
}

} // namespace

namespace {

// Detect Printer found the printer, then failed at another speed: Next stays
// enabled, nothing is found any more, and the update starts on the port as
// the failed exchange left it, as it always has. The printer, at 9600,
// misses the BIOS entry sent at 19200 and never answers the download
// request.
TEST_F(Step3Screen, UpdateAfterAFailedDetectPrinterStartsWhereThatExchangeLeftThePort)
{
    // Nothing answers on port 1 at first; the printer is attached only later.
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    control<QPushButton>(step1, "ManualDetect")->click();
    PrinterPeer &printer = plugPrinter(1);
    shell::PortSelection *ps = wizard->portSelection();
    control<QRadioButton>(ps, "COM1")->setChecked(true);
    // The first detection finds the printer at the default speed.
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    ASSERT_TRUE(wizard->detection().has_value());
    control<QComboBox>(ps, "serialspeed")->setCurrentText(QStringLiteral("19200"));
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    // Detection at 19200 fails and clears what the first one found.
    EXPECT_FALSE(wizard->detection().has_value());
    // Next stays enabled although nothing is found any more.
    ASSERT_TRUE(control<QPushButton>(ps, "Next")->isEnabled());

    control<QPushButton>(ps, "Next")->click();
    file = writeFirmware(files.filePath(QStringLiteral("fw.p32")), 10);
    control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
    control<QPushButton>(wizard->step2(), "Next")->click();
    messages.messages.clear();
    control<QPushButton>(wizard->step3(), "Reflash")->click();

    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("Error code: #0001"));
    // The BIOS entry went out at the failed exchange's speed and handshake
    // (Xon-Xoff, which the first exchange's configuration byte selected).
    bool entry = false;
    // A run of the simulator's log whose bytes end with this sequence counts as a BIOS entry.
    for (const auto &run : printer.model().log()) {
        if (!run.bytes.endsWith("\x1D\x42\x86")) continue;
        entry = true;
        // Sent at the speed and handshake left by the failed exchange.
        EXPECT_EQ(run.line.baud, 19200);
        EXPECT_EQ(run.line.handshaking, 1);
    }
    EXPECT_TRUE(entry) << "no BIOS entry";
}

} // namespace
