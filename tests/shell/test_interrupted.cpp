// An update cut short by the window going (close box, Alt+F4, destroyed
// from outside) or by a signal (a logout, a shutdown): the program still
// ends without a question, but only after the record on the line has had
// its answer, the port is released and the update is recorded.
#include "Firmware.h"
#include "ShellFixture.h"
#include "session/SignalWatch.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <csignal>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

class Interrupted : public ShellTest
{
protected:
    Interrupted()
    {
        m_previousState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    }
    ~Interrupted() override { qputenv("XDG_STATE_HOME", m_previousState); }

    // Through Start and Step 2 to a Ready Step 3 with 100 records; `act`
    // runs when the printer has received record 20 (the 21st), before it
    // answers.
    shell::Step3 *reach(std::function<void()> act)
    {
        printer = &plugPrinter(1);
        printer->model().setBeforeAnswer([this, act](sim::Step step, int record) {
            if (step == sim::Step::Record && record == 20 && !acted) {
                acted = true;
                act();
                endedAtOnce = programEnded > 0;
            }
        });
        shell::Step1 *step1 = startAtStep1();
        control<QPushButton>(step1, "Start")->click();
        const QString file = writeFirmware(files.filePath(QStringLiteral("fw.p32")), 100);
        control<QLineEdit>(wizard->step2(), "FileName")->setText(file);
        control<QPushButton>(wizard->step2(), "Next")->click();
        return wizard->step3();
    }
    // The records the printer received after the access sequence.
    QByteArray records() const
    {
        const QByteArray all = printer->model().receivedBytes();
        const qsizetype at = all.indexOf(sim::PrinterModel::accessSequence());
        return at < 0 ? QByteArray() : all.mid(at + sim::PrinterModel::accessSequence().size());
    }
    QStringList recordLines() const
    {
        QFile log(state.filePath(QStringLiteral("zudezir/updates.log")));
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void closeWindow(QWidget *window)
    {
        QCloseEvent close;
        QApplication::sendEvent(window, &close);
    }
    // Whole records only, as many as the record line says were sent; the
    // port released, the screens gone, and the program ended once.
    void expectStoppedAndRecorded(const QString &outcome, int status)
    {
        EXPECT_TRUE(acted);
        EXPECT_FALSE(endedAtOnce) << "the program ended with a record on the line";
        EXPECT_EQ(programEnded, 1);
        EXPECT_FALSE(wizard->session().comm().PortOpen());
        EXPECT_TRUE(wizard->step3()->isHidden());
        const QByteArray sent = records();
        EXPECT_EQ(sent.size() % 13, 0) << "a torn record";
        EXPECT_GE(sent.size(), 21 * 13);
        EXPECT_LT(sent.size(), 100 * 13);
        EXPECT_EQ(printer->model().recordsAccepted(), sent.size() / 13);
        const QStringList lines = recordLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.at(0).contains(QStringLiteral("\tsent=%1\toutcome=%2\tstatus=%3\t")
                                             .arg(sent.size() / 13)
                                             .arg(outcome)
                                             .arg(status)))
            << qPrintable(lines.at(0));
    }

    QTemporaryDir state;
    QTemporaryDir files;
    PrinterPeer *printer = nullptr;
    bool acted = false;
    bool endedAtOnce = false;

private:
    QByteArray m_previousState;
};

TEST_F(Interrupted, ClosingTheWindowDuringTheTransfer)
{
    shell::Step3 *s = reach([&] { closeWindow(wizard->step3()); });
    control<QPushButton>(s, "Reflash")->click();
    expectStoppedAndRecorded(QStringLiteral("interrupted: window closed"), 1);
    // The record on the line was answered; nothing went after it.
    EXPECT_EQ(records().size(), 21 * 13);
}

// The signal reaches the wizard through the event dispatcher, as in the
// program (main.cpp): the update stops at its next look between records.
TEST_F(Interrupted, ALogoutOrAShutdownDuringTheTransfer)
{
    const struct
    {
        int signal;
        const char *name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        session::SignalWatch watch;
        shell::Step3 *s = reach([&] { ::raise(c.signal); });
        QObject::connect(&watch, &session::SignalWatch::signalled, wizard.get(),
                         &shell::Wizard::endOnSignal);
        control<QPushButton>(s, "Reflash")->click();
        expectStoppedAndRecorded(QStringLiteral("interrupted: ") + QLatin1String(c.name),
                                 128 + c.signal);
        // Afresh for the next signal.
        wizard.reset();
        QFile::remove(state.filePath(QStringLiteral("zudezir/updates.log")));
        programEnded = 0;
        acted = false;
    }
    // A watch that has caught a signal keeps its handlers, so that the
    // first signal's status stands until the program is gone; this test
    // program goes on.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal, SIG_DFL);
}

// The first request to end stands: a shutdown after the window was closed
// changes neither the record nor the status.
TEST_F(Interrupted, TheFirstWayOutStands)
{
    shell::Step3 *s = reach([&] {
        closeWindow(wizard->step3());
        wizard->endOnSignal(SIGTERM);
    });
    control<QPushButton>(s, "Reflash")->click();
    expectStoppedAndRecorded(QStringLiteral("interrupted: window closed"), 1);
}

// Between two exchanges the window's going ends the program at once, also
// when its native window was destroyed by another program rather than
// closed: a wizard must not stay behind with no window.
TEST_F(Interrupted, AWindowDestroyedFromOutsideEndsTheProgram)
{
    shell::Step1 *step1 = startAtStep1();
    ASSERT_NE(step1->windowHandle(), nullptr);
    step1->windowHandle()->destroy();
    EXPECT_EQ(programEnded, 1);
    EXPECT_TRUE(recordLines().isEmpty()) << "no update ran";
}

} // namespace
