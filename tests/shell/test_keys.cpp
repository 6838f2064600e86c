// The keyboard on a newly shown screen: the control first in the tab order
// has the focus, so Space and Enter press it; the instruction pane takes
// the focus only by Tab or a click and then shows that it has it.
#include "Firmware.h"
#include "ShellFixture.h"
#include "shell/BrowserPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

class Keys : public ShellTest, public ::testing::WithParamInterface<Qt::Key>
{
protected:
    // A key pressed and released on the window, delivered as the desktop
    // delivers it: to whatever has the focus in that window.
    void press(QWidget *window, Qt::Key key)
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isVisible());
        ASSERT_NE(window->windowHandle(), nullptr);
        QTest::keyClick(window->windowHandle(), key);
    }
    QTemporaryDir files;
};

TEST_P(Keys, OnEachNewlyShownScreenTheKeyPressesItsFirstButton)
{
    const Qt::Key key = GetParam();
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();

    // Step 1: Start searches (nothing answers: the search-again layout).
    press(step1, key);
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Search again"));

    // Port selection: Detect Printer, with no port chosen, says so.
    control<QPushButton>(step1, "ManualDetect")->click();
    shell::PortSelection *ps = wizard->portSelection();
    messages.messages.clear();
    press(ps, key);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("You must select a serial port"));

    // Step 2, reached by a search that finds the printer: Browse.
    control<QPushButton>(ps, "Back")->click();
    sim::Options printer;
    printer.finishAfter = 10;
    plugPrinter(1, printer);
    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *s2 = wizard->step2();
    ASSERT_TRUE(s2->isVisible());
    press(s2, key);
    EXPECT_EQ(dialog.requests.size(), 1u);

    // Step 3: Update runs the reflash to its end.
    control<QLineEdit>(s2, "FileName")
        ->setText(writeFirmware(files.filePath(QStringLiteral("fw.p32")), 10));
    control<QPushButton>(s2, "Next")->click();
    shell::Step3 *s3 = wizard->step3();
    ASSERT_TRUE(s3->isVisible());
    messages.messages.clear();
    press(s3, key);
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(s3, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("Step3Fin.html"));
    ASSERT_EQ(control<QPushButton>(s3, "Back")->text(), QStringLiteral("Restart"));

    // Restart, and Step 1 shown again has Start first once more.
    control<QPushButton>(s3, "Back")->click();
    ASSERT_TRUE(step1->isVisible());
    messages.messages.clear();
    press(step1, key);
    EXPECT_TRUE(s2->isVisible());
}

INSTANTIATE_TEST_SUITE_P(SpaceAndEnter, Keys, ::testing::Values(Qt::Key_Space, Qt::Key_Return),
                         [](const ::testing::TestParamInfo<Qt::Key> &p) {
                             return std::string(p.param == Qt::Key_Space ? "Space" : "Enter");
                         });

TEST_F(Keys, AButtonDisabledWhileItWorksKeepsTheFocus)
{
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    control<QPushButton>(step1, "ManualDetect")->click();
    shell::PortSelection *ps = wizard->portSelection();
    control<QRadioButton>(ps, QStringLiteral("COM%1").arg((0) + 1))->setChecked(true);
    control<QPushButton>(ps, "DetectSerialPrinter")->setFocus();
    press(ps, Qt::Key_Space);
    EXPECT_EQ(control<QLabel>(ps, "DetectedPrinter")->text(),
              QStringLiteral("No printer found on COM 1 at 9600 bauds"));
    // Detect Printer was disabled during the exchange; Space presses it again.
    control<QComboBox>(ps, "serialspeed")->setCurrentIndex(4);
    press(ps, Qt::Key_Space);
    EXPECT_EQ(control<QLabel>(ps, "DetectedPrinter")->text(),
              QStringLiteral("No printer found on COM 1 at 19200 bauds"));

    // Start too, after a search that found nothing.
    control<QPushButton>(ps, "Back")->click();
    press(step1, Qt::Key_Space);
    EXPECT_EQ(step1->focusWidget(), control<QPushButton>(step1, "Start"));
}

TEST_F(Keys, EnterPressesTheButtonThatHasTheFocus)
{
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    control<QPushButton>(step1, "ManualDetect")->setFocus();
    press(step1, Qt::Key_Return);
    EXPECT_TRUE(wizard->portSelection()->isVisible());
    EXPECT_TRUE(step1->isHidden());

    shell::PortSelection *ps = wizard->portSelection();
    control<QPushButton>(ps, "Back")->setFocus();
    press(ps, Qt::Key_Enter);
    EXPECT_TRUE(step1->isVisible());
    EXPECT_TRUE(ps->isHidden());
}

TEST_F(Keys, ThePaneTakesTheFocusByTabOrClickAndShowsIt)
{
    shell::Step1 *step1 = startAtStep1();
    wizard->show(step1);
    shell::BrowserPane *pane = control<shell::BrowserPane>(step1, "WebBrowser");
    // Tab or a click, never the wheel.
    EXPECT_EQ(pane->focusPolicy(), Qt::StrongFocus);

    QCoreApplication::processEvents();
    const QColor ring = pane->palette().color(QPalette::Highlight);
    const QPoint edge(1, pane->viewport()->height() / 2);
    EXPECT_NE(pane->viewport()->grab().toImage().pixelColor(edge), ring);

    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->hasFocus());
    EXPECT_EQ(pane->viewport()->grab().toImage().pixelColor(edge), ring);

    // Space now scrolls the page, not Start.
    press(step1, Qt::Key_Space);
    EXPECT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Start"));
}

TEST_F(Keys, StepWindowsHaveACloseBoxOnly)
{
    startAtStep1();
    for (QWidget *w : std::initializer_list<QWidget *>{wizard->step1(), wizard->portSelection(),
                                                       wizard->step2(), wizard->step3()}) {
        SCOPED_TRACE(w->metaObject()->className());
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }
}

} // namespace
