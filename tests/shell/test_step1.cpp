// Step 1 and the port selection screen: layouts, the automatic search as the
// user sees it, manual detection, and the relay of status texts.
#include "ShellFixture.h"
#include "shell/BrowserPane.h"
#include "shell/Geometry.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace zudezir;
using namespace zudezir::testing;
using Icon = shell::MessageService::Icon;

namespace {

class Step1Screen : public ShellTest
{
protected:
    // Only the file name is compared, so the checks do not depend on where the program directory
    // is.
    QString page(shell::BrowserPane *pane) const
    {
        return QFileInfo(pane->currentPage()).fileName();
    }
    // The x position inside the parent is compared against twips() of the design positions.
    static int leftOf(QWidget *w) { return w->x(); }
};

TEST_F(Step1Screen, BothLayoutsAndTheirPages)
{
    // A port where nothing answers, so the search below ends with no printer.
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    // First visit: two buttons, Manual Detection hidden.
    EXPECT_EQ(leftOf(control<QPushButton>(step1, "Exit")), shell::twips(920));
    EXPECT_EQ(leftOf(control<QPushButton>(step1, "Start")), shell::twips(2920));
    EXPECT_TRUE(control<QPushButton>(step1, "ManualDetect")->isHidden());
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Start"));
    EXPECT_TRUE(control<QLabel>(step1, "ScanStatus")->text().isEmpty());
    EXPECT_EQ(page(control<shell::BrowserPane>(step1, "WebBrowser")), QStringLiteral("Step1.html"));
    // The page is loaded from the program directory, not from a relative path.
    EXPECT_EQ(control<shell::BrowserPane>(step1, "WebBrowser")->currentPage(),
              programDir() + QStringLiteral("Step1.html"));

    // The click returns only after the whole search has run, which is what lets the checks below
    // follow it directly.
    control<QPushButton>(step1, "Start")->click();

    // Nothing found: three buttons in their design places, no message box.
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Search again"));
    // In the search-again layout the three buttons are 1800 twips apart: 120, 120 + 1800 = 1920
    // and 1920 + 1800 = 3720.
    EXPECT_EQ(leftOf(control<QPushButton>(step1, "Exit")), shell::twips(120));
    EXPECT_EQ(leftOf(control<QPushButton>(step1, "ManualDetect")), shell::twips(1920));
    EXPECT_EQ(leftOf(control<QPushButton>(step1, "Start")), shell::twips(3720));
    EXPECT_TRUE(control<QPushButton>(step1, "ManualDetect")->isVisible());
    EXPECT_TRUE(control<QLabel>(step1, "ScanStatus")->text().isEmpty());
    EXPECT_EQ(page(control<shell::BrowserPane>(step1, "WebBrowser")),
              QStringLiteral("Step1NotFound.html"));
    shoot(step1, QStringLiteral("step1-search-again"));
    EXPECT_TRUE(control<QPushButton>(step1, "Start")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(step1, "Exit")->isEnabled());
    EXPECT_FALSE(wizard->detection().has_value());
    // The search ran on the port selection screen, which stayed hidden.
    EXPECT_TRUE(wizard->portSelection()->isHidden());
    EXPECT_EQ(control<QLabel>(wizard->portSelection(), "DetectedPrinter")->text(),
              QStringLiteral("No printer found"));
}

TEST_F(Step1Screen, AFoundPrinterIsAnnouncedAndStep2Follows)
{
    // The id ends in a carriage return, which does not appear in the expected message. Four spaces
    // come before "found" instead.
    sim::Options printer;
    // 8-bit text in the pages' code page, windows-1252: 0x99 is the trade
    // mark sign (a control character in Latin-1).
    printer.id = "ZX-200\x99 V3.1\r";
    plugSilent(1);
    // Port 1 stays silent and port 2 answers, so the search must pass over COM1 before it finds
    // the printer on COM2.
    plugPrinter(2, printer);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();

    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].icon, Icon::Information);
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("ZX-200\u2122 V3.1    found on COM 2 at 9600 bauds"));
    EXPECT_TRUE(step1->isHidden());
    EXPECT_TRUE(wizard->step2()->isVisible());
    ASSERT_TRUE(wizard->detection().has_value());
    EXPECT_FALSE(wizard->detection()->biosMonitor);
    // The first-visit layout stays after a successful search.
    EXPECT_TRUE(control<QPushButton>(step1, "ManualDetect")->isHidden());
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Start"));
    // The port selection screen shows where the printer answered.
    shell::PortSelection *ps = wizard->portSelection();
    // The arg() form turns a zero-based index into a port number: (1) + 1 gives "COM2".
    EXPECT_TRUE(control<QRadioButton>(ps, QStringLiteral("COM%1").arg((1) + 1))->isChecked());
    EXPECT_EQ(control<QComboBox>(ps, "serialspeed")->currentText(), QStringLiteral("9600"));
}

// The search's claim keeps the printer's port through Step 2; going back to
// Step 1 gives it up, from Step 2 as from the port selection screen.
TEST_F(Step1Screen, TheClaimLastsFromTheSearchUntilBackLeavesTheUpdate)
{
    plugSilent(1);
    plugPrinter(2);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    ASSERT_TRUE(wizard->step2()->isVisible());
    // The claim names the virtual device behind COM2, the port where the printer answered.
    EXPECT_EQ(line->claims(), QStringList{VirtualRig::device(2)});
    control<QPushButton>(wizard->step2(), "Back")->click();
    // Back from Step 2 gives up the claim at once.
    EXPECT_EQ(line->claims(), QStringList());

    // The manual path claims the same port again, and Back from the port selection screen releases
    // it as well.
    control<QPushButton>(step1, "ManualDetect")->click();
    shell::PortSelection *ps = wizard->portSelection();
    control<QRadioButton>(ps, "COM2")->setChecked(true);
    control<QComboBox>(ps, "serialspeed")->setCurrentIndex(speedListIndex(9600));
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    EXPECT_EQ(line->claims(), QStringList{VirtualRig::device(2)});
    control<QPushButton>(ps, "Back")->click();
    EXPECT_EQ(line->claims(), QStringList());
}

TEST_F(Step1Screen, ABiosMonitorGivesItsOwnMessageThenTheStatusText)
{
    sim::Options bios;
    // A printer in BIOS mode on port 1 is found on the first port tried.
    bios.bios = true;
    plugPrinter(1, bios);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    // The two message boxes come in a fixed order: Detector::BiosMessage first, then the status
    // text naming the port.
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].text, detect::Detector::BiosMessage);
    EXPECT_EQ(messages.messages[0].icon, Icon::Information);
    EXPECT_EQ(messages.messages[1].text,
              QStringLiteral("Attempting to contact printer in BIOS mode on COM1"));
    ASSERT_TRUE(wizard->detection().has_value());
    EXPECT_TRUE(wizard->detection()->biosMonitor);
    EXPECT_TRUE(wizard->step2()->isVisible());
}

TEST_F(Step1Screen, StatusTextsReachStep1OnlyWhileItIsVisible)
{
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    shell::PortSelection *ps = wizard->portSelection();
    // While Step 1 is visible, a status set on the port selection screen is copied to Step 1's
    // ScanStatus label.
    ps->setStatus(QStringLiteral("Trying to wake-up the printer"));
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(),
              QStringLiteral("Trying to wake-up the printer"));

    // A failed search is needed first, because ManualDetect only shows in the search-again layout.
    control<QPushButton>(step1, "Start")->click(); // fails: search-again layout
    control<QPushButton>(step1, "ManualDetect")->click();
    EXPECT_TRUE(step1->isHidden());
    EXPECT_TRUE(ps->isVisible());
    control<QRadioButton>(ps, QStringLiteral("COM%1").arg((0) + 1))->setChecked(true);
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    // With Step 1 hidden, the result stays on the port selection screen and is not relayed to
    // ScanStatus.
    EXPECT_EQ(control<QLabel>(ps, "DetectedPrinter")->text(),
              QStringLiteral("No printer found on COM 1 at 9600 bauds"));
    EXPECT_TRUE(control<QLabel>(step1, "ScanStatus")->text().isEmpty());

    control<QPushButton>(ps, "Back")->click();
    EXPECT_TRUE(step1->isVisible());
    EXPECT_TRUE(control<QLabel>(step1, "ScanStatus")->text().isEmpty());
    // Coming back keeps the search-again layout and leaves the status empty.
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Search again"));
}

TEST_F(Step1Screen, PortSelectionLoadsWithMissingPortsDisabledAndNamesTheirDevices)
{
    plugSilent(1);
    plugSilent(2);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    control<QPushButton>(step1, "ManualDetect")->click();
    shell::PortSelection *ps = wizard->portSelection();
    // Six port buttons, COM1 to COM6. Only the two plugged ports are enabled, none is preselected,
    // and each tool tip names its device, including the tool tips of missing ports.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(control<QRadioButton>(ps, QStringLiteral("COM%1").arg((n - 1) + 1))->isEnabled(),
                  n <= 2);
        EXPECT_FALSE(
            control<QRadioButton>(ps, QStringLiteral("COM%1").arg((n - 1) + 1))->isChecked());
        EXPECT_TRUE(control<QRadioButton>(ps, QStringLiteral("COM%1").arg((n - 1) + 1))
                        ->toolTip()
                        .contains(VirtualRig::device(n)));
    }
    // Nine speeds are listed, with 9600 and DSR/DTR Mode as the defaults.
    EXPECT_EQ(control<QComboBox>(ps, "serialspeed")->count(), 9);
    EXPECT_EQ(control<QComboBox>(ps, "serialspeed")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(control<QComboBox>(ps, "serialhandshakeconf")->currentText(),
              QStringLiteral("DSR/DTR Mode"));
    // Next stays disabled until a manual detection succeeds.
    EXPECT_FALSE(control<QPushButton>(ps, "Next")->isEnabled());
    EXPECT_EQ(ps->windowTitle(), step1->windowTitle());
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(ps, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("Step1bis.html"));
    shoot(ps, QStringLiteral("port-selection"));
}

TEST_F(Step1Screen, DetectPrinterRefusesNoPortAndAPortThatVanished)
{
    plugSilent(1);
    plugSilent(2);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    control<QPushButton>(step1, "ManualDetect")->click();
    shell::PortSelection *ps = wizard->portSelection();
    // The first click comes with no port chosen.
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    // The device vanishes after the screen loaded, so COM2 is still enabled and can be chosen.
    line->unplug(VirtualRig::device(2));
    control<QRadioButton>(ps, QStringLiteral("COM%1").arg((1) + 1))->setChecked(true);
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    // One Critical message for each refusal, in click order.
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("You must select a serial port"));
    EXPECT_EQ(messages.messages[1].text, QStringLiteral("This port does not exist"));
    for (const auto &m : messages.messages)
        EXPECT_EQ(m.icon, Icon::Critical);
    // Neither refusal made a finding out of nothing.
    EXPECT_FALSE(wizard->detection().has_value());
    EXPECT_FALSE(control<QPushButton>(ps, "Next")->isEnabled());
}

TEST_F(Step1Screen, ManualDetectionFollowsThePrintersHandshakeAndEnablesNextForGood)
{
    sim::Options printer;
    printer.speed = 19200;
    // The printer runs at 19200 with the configuration byte given here, on port 3.
    printer.config = 0x84; // 19200, hardware flow control
    plugPrinter(3, printer);
    shell::Step1 *step1 = startAtStep1();
    // Called directly, so no failed search is needed to reach the port selection screen.
    step1->ManualDetect_Click();
    shell::PortSelection *ps = wizard->portSelection();
    control<QRadioButton>(ps, QStringLiteral("COM%1").arg((2) + 1))->setChecked(true);
    control<QComboBox>(ps, "serialspeed")->setCurrentText(QStringLiteral("19200"));
    // Index 0 is chosen on purpose so that the check below can show the detection switching the
    // handshake.
    control<QComboBox>(ps, "serialhandshakeconf")->setCurrentIndex(0);
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    EXPECT_TRUE(control<QLabel>(ps, "DetectedPrinter")
                    ->text()
                    .endsWith(QStringLiteral("    found on COM 3 at 19200 bauds")));
    // After detection the handshake box follows the printer and shows DSR/DTR Mode.
    EXPECT_EQ(control<QComboBox>(ps, "serialhandshakeconf")->currentText(),
              QStringLiteral("DSR/DTR Mode"));
    EXPECT_TRUE(control<QPushButton>(ps, "Next")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(ps, "DetectSerialPrinter")->isEnabled());

    // A failed exchange afterwards clears the flag but leaves Next enabled.
    control<QComboBox>(ps, "serialspeed")->setCurrentText(QStringLiteral("1200"));
    // At 1200 the printer does not answer, so the detection is cleared.
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    EXPECT_FALSE(wizard->detection().has_value());
    // Next stays enabled once a detection has succeeded, even after a later failure, and it still
    // leads to Step 2.
    EXPECT_TRUE(control<QPushButton>(ps, "Next")->isEnabled());

    control<QPushButton>(ps, "Next")->click();
    EXPECT_TRUE(ps->isHidden());
    EXPECT_TRUE(wizard->step2()->isVisible());
}

TEST_F(Step1Screen, APortThatCannotBeOpenedIsNamedWithItsReasonAndTheScreenStaysUsable)
{
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    step1->ManualDetect_Click();
    shell::PortSelection *ps = wizard->portSelection();
    // Opening device 1 now fails with a Busy PortError.
    line->failOpen(VirtualRig::device(1),
                   serial::PortError(serial::PortError::Kind::Busy, VirtualRig::device(1),
                                     QStringLiteral("vcom1 is in use by another program")));
    control<QRadioButton>(ps, QStringLiteral("COM%1").arg((0) + 1))->setChecked(true);
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    // The message names the port as COMn, not as the device, and it carries the error's reason.
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("COM1")));
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("in use by another program")));
    // After the failure the port is not left open, the button works again and the cursor is back
    // to an arrow.
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    EXPECT_TRUE(control<QPushButton>(ps, "DetectSerialPrinter")->isEnabled());
    EXPECT_EQ(ps->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Step1Screen, AFailedSearchNamesThePortsItCouldNotUse)
{
    plugSilent(1);
    plugSilent(2);
    // Device 2 cannot be opened, while device 1 opens but stays silent.
    line->failOpen(VirtualRig::device(2),
                   serial::PortError(serial::PortError::Kind::Busy, VirtualRig::device(2),
                                     QStringLiteral("vcom2 is in use by another program")));
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Search again"));
    // The search still ends in the search-again layout, but it raises one Critical message naming
    // the unusable port.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].icon, Icon::Critical);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("COM2")));
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("in use by another program")));
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    // Nor does the status text say that there is no printer, only.
    EXPECT_EQ(control<QLabel>(wizard->portSelection(), "DetectedPrinter")->text(),
              QStringLiteral("No printer found; COM2 could not be used"));
    // The next search that meets no such port says nothing more.
    line->failOpen(VirtualRig::device(2), std::nullopt);
    messages.messages.clear();
    control<QPushButton>(step1, "Start")->click();
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(Step1Screen, ManualDetectionPressedDuringASearchLeavesTwoScreensVisible)
{
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    // The first search fails, which leaves the search-again layout with ManualDetect shown.
    control<QPushButton>(step1, "Start")->click(); // nothing yet: the search-again layout
    plugPrinter(2);                                // the printer is switched on
    // Runs 300 ms into the second search: Start is disabled during a search, ManualDetect is not,
    // and it is clicked there.
    clock->schedule(300, [&] {
        EXPECT_TRUE(control<QPushButton>(step1, "ManualDetect")->isEnabled());
        EXPECT_FALSE(control<QPushButton>(step1, "Start")->isEnabled());
        control<QPushButton>(step1, "ManualDetect")->click();
    });
    // The search goes on after the switch, finds the printer on port 2 and shows Step 2 while the
    // port selection screen is still up.
    control<QPushButton>(step1, "Start")->click();
    EXPECT_TRUE(step1->isHidden());
    EXPECT_TRUE(wizard->portSelection()->isVisible());
    EXPECT_TRUE(wizard->step2()->isVisible());
}

} // namespace
