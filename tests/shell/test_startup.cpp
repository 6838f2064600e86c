// Start-up: the splash for 1.5 s, then Step 1; one end for every Exit and
// close box.
#include "ShellFixture.h"
#include "session/Protocol.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

class Startup : public ShellTest
{
};

// The splash must stay up for at least SplashScreen::ShowMs before Step 1 replaces it, and no
// detection exists while it is shown.
TEST_F(Startup, TheSplashHandsOverToStep1NoEarlierThanAfterItsTime)
{
    wizard = std::make_unique<shell::Wizard>(shell::WizardSetup{});
    // Same services as the fixture, real splash timer.
    QElapsedTimer t;
    // Started before start() so the measured time covers the whole time the splash is on screen.
    t.start();
    wizard->start();
    shell::SplashScreen *splash = wizard->splashScreen();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(control<QLabel>(splash, "Rev")->text(), QStringLiteral("Rev: 2.0"));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(control<QLabel>(splash, "Picture1")->pixmap().size(), QSize(363, 264));
    EXPECT_FALSE(wizard->detection().has_value());

    // Polls in 20 ms steps with a 5000 ms cap, so a splash that never hides fails the checks below
    // instead of hanging the test.
    while (!splash->isHidden() && t.elapsed() < 5000)
        QTest::qWait(20);
    const qint64 handedOver = t.elapsed();
    // Only a lower bound is checked: the polling step and event load can delay the handover but
    // must never make it early.
    EXPECT_GE(handedOver, shell::SplashScreen::ShowMs);
    shell::Step1 *step1 = wizard->step1();
    EXPECT_TRUE(step1->isVisible());
    // A stopped timer means the splash will not try to hand over a second time.
    EXPECT_FALSE(splash->timer().isActive());
    // The command characters are the protocol's constants; the program
    // directory is taken when Step 1 loads.
    EXPECT_EQ(QByteArray(1, protocol::ESC), QByteArray("\x1b"));
    EXPECT_EQ(QByteArray(1, protocol::GS), QByteArray("\x1d"));
    EXPECT_EQ(QByteArray(1, protocol::CAN), QByteArray("\x18"));
    EXPECT_EQ(wizard->programDirectory(), programDir());
}

// programEnded counts each end of the program, so every Exit button and every close box must raise
// it by exactly one.
TEST_F(Startup, ExitAndTheCloseBoxOfEveryStepScreenEndTheProgram)
{
    shell::Step1 *step1 = startAtStep1();
    QTest::mouseClick(control<QPushButton>(step1, "Exit"), Qt::LeftButton);
    EXPECT_EQ(programEnded, 1);
    const std::vector<QWidget *> screens = {step1, wizard->portSelection(), wizard->step2(),
                                            wizard->step3()};
    // The close event is sent straight to each screen, and the window title in the failure message
    // names the screen that did not end the program.
    for (QWidget *screen : screens) {
        const int before = programEnded;
        QCloseEvent close;
        QApplication::sendEvent(screen, &close);
        EXPECT_EQ(programEnded, before + 1) << screen->windowTitle().toStdString();
    }
    for (QPushButton *exit : {control<QPushButton>(wizard->portSelection(), "Exit"),
                              control<QPushButton>(wizard->step2(), "Exit"),
                              control<QPushButton>(wizard->step3(), "Exit")}) {
        const int before = programEnded;
        exit->click();
        EXPECT_EQ(programEnded, before + 1);
    }
}

TEST_F(Startup, ClosingTheWindowInTheMiddleOfASearchEndsTheProgramThere)
{
    // A silent port keeps the search busy, so the close scheduled at 500 ms arrives while the
    // click() below is still inside the search.
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    qint64 endedAt = -1;
    clock->schedule(500, [&] {
        QCloseEvent close;
        QApplication::sendEvent(step1, &close);
        endedAt = clock->nowMs();
    });
    control<QPushButton>(step1, "Start")->click();
    EXPECT_EQ(programEnded, 1);
    // endedAt equals 500, so the close was handled at once on the fixture clock, and the search
    // did not run on to its end. The port is closed again afterwards.
    EXPECT_EQ(endedAt, 500);
    EXPECT_FALSE(wizard->session().comm().PortOpen());
}

} // namespace
