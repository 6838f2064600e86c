// The whole road of one update, as a user goes it, against the printer
// simulator on a pseudo-terminal, with the real serial port and clock:
// splash, Start, printer found, file chosen, Next, Update, finish, Restart.
// With ZUDEZIR_SCREENSHOTS=<folder> every screen is saved as a picture.
#include "Firmware.h"
#include "ShellFixture.h"
#include "serial/QtSerialBackend.h"
#include "shell/BrowserPane.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

class Road : public ::testing::Test
{
protected:
    Road()
    {
        guiApp();
        m_oldDir = QDir::currentPath();
        enterProgramDirectory(dir);
        m_shots = qEnvironmentVariable("ZUDEZIR_SCREENSHOTS");
    }
    ~Road() override
    {
        wizard.reset();
        qunsetenv("ZUDEZIR_LINETAP");
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(3000);
        }
        QDir::setCurrent(m_oldDir);
    }
    // The wizard runs in this process, which has the line tap linked in
    // (sim/LineTap.h): the simulator knows the settings of every byte
    // written, not only those in force when it looks.
    QString startSimulator(const QStringList &args)
    {
        const QString tap = dir.filePath(QStringLiteral("tap"));
        qputenv("ZUDEZIR_LINETAP", QFile::encodeName(tap));
        sim.start(qEnvironmentVariable("ZUDEZIR_BIN") + QStringLiteral("/zudezir-printer-sim"),
                  QStringList{QStringLiteral("--tap"), tap} + args);
        if (!sim.waitForReadyRead(5000)) return {};
        return QString::fromLocal8Bit(sim.readLine()).trimmed();
    }
    void shoot(QWidget *w, const QString &name)
    {
        if (m_shots.isEmpty()) return;
        QDir().mkpath(m_shots);
        QApplication::processEvents();
        w->grab().save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    static void waitUntil(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QTest::qWait(10);
    }

    QTemporaryDir dir;
    QProcess sim;
    RecordingMessages messages;
    ScriptedDialog dialog;
    int programEnded = 0;
    std::unique_ptr<shell::Wizard> wizard;

private:
    QString m_oldDir;
    QString m_shots;
};

TEST_F(Road, OneWholeUpdateFromTheSplashBackToStep1)
{
    constexpr int Records = 400;
    const QString firmwarePath = writeFirmware(dir.filePath(QStringLiteral("ZX200.fir")), Records);
    const QString device = startSimulator(
        {QStringLiteral("--speed"), QStringLiteral("9600"), QStringLiteral("--finish-after"),
         QString::number(Records), QStringLiteral("--id"), QStringLiteral("ZX-200 V3.1\r")});
    ASSERT_FALSE(device.isEmpty());

    shell::WizardSetup setup;
    setup.services.messages = &messages;
    setup.services.fileDialog = &dialog;
    setup.services.endProgram = [this] { ++programEnded; };
    session::Session session(std::make_unique<serial::QtSerialBackend>(), serial::PortMap({device}),
                             std::make_unique<serial::QtDelayClock>());
    setup.session = &session;
    wizard = std::make_unique<shell::Wizard>(setup);

    wizard->start();
    shoot(wizard->splashScreen(), QStringLiteral("0-splash"));
    waitUntil([&] { return wizard->splashScreen()->isHidden(); }, 5000);
    shell::Step1 *step1 = wizard->step1();
    ASSERT_TRUE(step1->isVisible());
    shoot(step1, QStringLiteral("1-step1"));

    control<QPushButton>(step1, "Start")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("ZX-200 V3.1    found on COM 1 at 9600 bauds"));
    shell::Step2 *step2 = wizard->step2();
    ASSERT_TRUE(step2->isVisible());
    EXPECT_TRUE(step1->isHidden());
    shoot(step2, QStringLiteral("2-step2"));
    // The printer's port is this update's from the search on, though closed.
    {
        serial::QtSerialBackend other;
        EXPECT_THROW(other.open(device, {9600, 0}), serial::PortError);
    }

    dialog.answer = {firmwarePath, dir.path()};
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(step2, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("FileInfos.html"));
    shoot(step2, QStringLiteral("3-step2-fileinfos"));
    control<QPushButton>(step2, "Next")->click();
    shell::Step3 *step3 = wizard->step3();
    ASSERT_TRUE(step3->isVisible());
    shoot(step3, QStringLiteral("4-step3"));

    control<QPushButton>(step3, "Reflash")->click();
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(step3, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("Step3Fin.html"));
    EXPECT_EQ(control<QPushButton>(step3, "Back")->text(), QStringLiteral("Restart"));
    EXPECT_TRUE(control<QPushButton>(step3, "Back")->isEnabled());
    EXPECT_EQ(messages.messages.size(), 1u);
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    shoot(step3, QStringLiteral("5-step3-finished"));
    // The update has its outcome: the port is free for another program.
    {
        serial::QtSerialBackend other;
        EXPECT_NO_THROW(other.open(device, {9600, 0}));
        other.close();
    }

    control<QPushButton>(step3, "Back")->click();
    EXPECT_TRUE(step3->isHidden());
    EXPECT_TRUE(step2->isHidden());
    EXPECT_TRUE(step1->isVisible());
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(),
              QStringLiteral("ZX-200 V3.1    found on COM 1 at 9600 bauds"));
    EXPECT_EQ(programEnded, 0);
    wizard.reset(); // before the session it borrows
}

} // namespace
