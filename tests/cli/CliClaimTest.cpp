// One run, one claim: zudezir-cli holds the printer's port from its first
// byte to its outcome, across the protocol's closes and reopens, and never
// opens a port whose lock is not safe.
#include "CliRig.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace clirig;

// The second run starts while the first is held (SIGSTOP) in the pause after
// its wake-up, when its port is closed: it is refused at once, naming the
// first, and sends nothing; the first, let go, runs the very exchange a run
// alone runs. An attempt where the hold came too late is made again.
TEST_F(CliTest, ASecondRunIsRefusedWhileTheFirstHoldsThePortBetweenItsExchanges)
{
    Simulator alone;
    const QString aloneLog = path("alone.log");
    const QString alonePty = alone.start(aloneLog);
    ASSERT_FALSE(alonePty.isEmpty());
    const CliRun reference = cli({"detect"}, {{"ZUDEZIR_PORTS", alonePty}});
    ASSERT_EQ(reference.exitCode, 0) << qPrintable(reference.err);
    const QByteArray exchange = receivedBytes(aloneLog);

    Simulator sim;
    const QString log = path("sim.log");
    const QString pty = sim.start(log);
    ASSERT_FALSE(pty.isEmpty());
    bool conclusive = false;
    for (int attempt = 0; attempt < 5 && !conclusive; ++attempt) {
        const qsizetype before = receivedBytes(log).size();
        QProcess first;
        first.setProcessEnvironment(environment({{"ZUDEZIR_PORTS", pty}}));
        first.start(binary("zudezir-cli"), {"detect"});
        ASSERT_TRUE(first.waitForStarted(GuardMs));
        // The wake-up has reached the port: the pause follows.
        while (receivedBytes(log).size() == before) {
            ASSERT_NE(first.state(), QProcess::NotRunning)
                << qPrintable(first.readAllStandardError());
            first.waitForFinished(5);
        }
        const qint64 firstPid = first.processId();
        ASSERT_EQ(::kill(pid_t(firstPid), SIGSTOP), 0);
        first.waitForReadyRead(0);
        QByteArray firstOut = first.readAllStandardOutput();
        // Still in the pause when nothing after the wake-up was said.
        conclusive = first.state() == QProcess::Running && !firstOut.contains("BIOS mode");
        const qsizetype held = receivedBytes(log).size();

        const CliRun second = cli({"detect", "--port", pty, "--speed", "9600"});
        const qsizetype afterSecond = receivedBytes(log).size();
        ASSERT_EQ(::kill(pid_t(firstPid), SIGCONT), 0);
        ASSERT_TRUE(first.waitForFinished(GuardMs));
        if (!conclusive) continue;

        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(second.err.toStdString(),
                  QStringLiteral("zudezir-cli detect: COM1 (%1): %1 is in use by "
                                 "zudezir-cli (pid %2); close it and try again\n")
                      .arg(pty)
                      .arg(firstPid)
                      .toStdString());
        EXPECT_EQ(second.out, QStringLiteral("No printer found on COM 1 at 9600 bauds\n"));
        EXPECT_EQ(afterSecond, held) << "the second run reached the line";

        EXPECT_EQ(first.exitCode(), 0) << qPrintable(first.readAllStandardError());
        firstOut += first.readAllStandardOutput();
        EXPECT_TRUE(firstOut.endsWith("found on COM 1 at 9600 bauds\n")) << firstOut.constData();
        EXPECT_EQ(receivedBytes(log).mid(before), exchange) << "the first run's exchange changed";
    }
    EXPECT_TRUE(conclusive) << "the first run was never held in its pause";
}

// Where zudezir-cli keeps the lock for a device: the package's folder when
// it is there, else (a root's run with a runtime folder of its own) there.
QString lockFolderFor(const QString &runtime)
{
    const QFileInfo shared(QStringLiteral("/run/lock/zudezir"));
    if (shared.isDir() && !shared.isSymLink() && shared.ownerId() == 0 &&
        !(shared.permissions() & QFileDevice::WriteOther))
        return shared.filePath();
    return runtime + QStringLiteral("/zudezir");
}

// Something planted where the lock file belongs (a FIFO would hang an open
// that waits, until SIGKILL; a folder or a link used to let the port open
// with no lock): the manual exchange and the search refuse the port at once
// with a plain reason, and not one byte reaches the line. A hang shows as
// the guard's time-out.
TEST_F(CliTest, APortWhoseLockFileIsPlantedIsRefusedAndNeverOpened)
{
    Simulator sim;
    const QString log = path("sim.log");
    const QString pty = sim.start(log);
    ASSERT_FALSE(pty.isEmpty());
    const QString runtime = path("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/zudezir")));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(pty).constData(), &st), 0);
    const QString planted =
        lockFolderFor(runtime) +
        QStringLiteral("/zudezir-dev-%1-%2.lock").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    const QList<QPair<QString, QString>> env = {{"XDG_RUNTIME_DIR", runtime}};

    const char *kinds[] = {"FIFO", "folder", "link"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        const QByteArray at = QFile::encodeName(planted);
        if (kind == kinds[0])
            ASSERT_EQ(::mkfifo(at.constData(), 0666), 0);
        else if (kind == kinds[1])
            ASSERT_EQ(::mkdir(at.constData(), 0777), 0);
        else
            ASSERT_TRUE(QFile::link(path("sim.log"), planted));
        const QString reason =
            QStringLiteral("%1 was not opened: the lock file %2 is not a plain file; remove it "
                           "and try again\n")
                .arg(pty, planted);

        const CliRun manual = cli({"detect", "--port", pty, "--speed", "9600"}, env);
        EXPECT_EQ(manual.exitCode, 1);
        EXPECT_EQ(manual.err, QStringLiteral("zudezir-cli detect: COM1 (%1): ").arg(pty) + reason);
        const CliRun search =
            cli({"detect"}, env + QList<QPair<QString, QString>>{{"ZUDEZIR_PORTS", pty}});
        EXPECT_EQ(search.exitCode, 1);
        EXPECT_TRUE(search.err.startsWith(
            QStringLiteral("zudezir-cli detect: COM1 (%1): ").arg(pty) + reason))
            << qPrintable(search.err);
        EXPECT_EQ(receivedBytes(log), QByteArray());

        QFile::remove(planted);
        QDir().rmdir(planted);
    }
    // Gone, the port is used as before.
    const CliRun found = cli({"detect", "--port", pty, "--speed", "9600"}, env);
    EXPECT_EQ(found.exitCode, 0) << qPrintable(found.err);
}

} // namespace
