// Interruptions of zudezir-cli against the simulator: a signal never leaves
// a torn record on the line or a port that stays taken, and a closed output
// pipe never stops a transfer.
#include "CliRig.h"

#include <QDir>

#include <csignal>
#include <sys/types.h>

namespace {

using namespace clirig;

// The lines of the update record in the state folder `state`.
QStringList recordLines(const QString &state)
{
    QFile f(state + QStringLiteral("/zudezir/updates.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Waits until the simulator's log holds at least `records` records of the
// download, while the tool still runs. False when the tool ended first.
bool waitForRecords(QProcess &tool, const QString &logPath, int records)
{
    while (recordsIn(receivedBytes(logPath)).size() < qsizetype(records) * RecordSize) {
        if (tool.state() == QProcess::NotRunning) return false;
        tool.waitForFinished(10); // a pause between two looks, not a measure
    }
    return tool.state() != QProcess::NotRunning;
}

// The serial layer's lock file for the port (in the first of these folders
// it may write in) is gone with the tool: none names its process. (One left
// by another program's process may lie there.)
void expectNoLockFile(const QString &pty, qint64 pid)
{
    QString name = pty;
    name.remove(0, 5).replace(u'/', u'_'); // "/dev/pts/3": "pts_3"
    for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                  QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
                                  QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        QFile lock(folder + QStringLiteral("/LCK..") + name);
        if (lock.open(QIODevice::ReadOnly)) {
            EXPECT_NE(lock.readLine().trimmed().toLongLong(), pid) << qPrintable(lock.fileName());
        }
    }
}

// The tool again, at once, on the same port: it opens it (a port still
// locked would end with 1 and "in use"). The printer, waiting in its BIOS
// monitor for the rest of the download, does not answer the exchange.
void expectPortFree(const QString &pty, qint64 pid)
{
    expectNoLockFile(pty, pid);
    const CliRun again = cli({"detect", "--port", pty, "--speed", "9600"});
    EXPECT_EQ(again.exitCode, 2) << qPrintable(again.err);
    // Only the way to the printer that waits in its BIOS monitor.
    EXPECT_EQ(again.err, QStringLiteral("zudezir-cli detect: a printer waiting in its BIOS "
                                        "monitor answers only to the search: run without "
                                        "--speed to search COM1 (%1) alone\n")
                             .arg(pty));
    EXPECT_EQ(again.out, QStringLiteral("No printer found on COM 1 at 9600 bauds\n"));
}

TEST_F(CliTest, SignalDuringFlashEndsBetweenRecordsAndFreesThePort)
{
    const QString fir = path("big.fir");
    const QByteArray stored = writeFir(fir, 20000);
    // SIGQUIT (Ctrl+\) as well: by default it would dump core in the
    // middle of a record.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const QString log = path(QStringLiteral("sim-%1.log").arg(signal));
        const QString state = path(QStringLiteral("state-%1").arg(signal));
        Simulator sim;
        // Paced: the records take their line time, so the transfer is far
        // from its end when the signal comes.
        const QString pty = sim.start(log, {"--pace"});
        ASSERT_FALSE(pty.isEmpty());

        QProcess tool;
        tool.setProcessEnvironment(environment({{"XDG_STATE_HOME", state}}));
        tool.start(binary("zudezir-cli"), {"flash", fir, "--port", pty, "--speed", "9600"});
        ASSERT_TRUE(tool.waitForStarted(GuardMs));
        ASSERT_TRUE(waitForRecords(tool, log, 20)) << qPrintable(tool.readAllStandardError());
        const qint64 pid = tool.processId();
        ASSERT_EQ(::kill(pid_t(pid), signal), 0);
        ASSERT_TRUE(tool.waitForFinished(GuardMs));

        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(tool.exitCode(), 128 + signal);
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        EXPECT_TRUE(err.endsWith(QLatin1String(
            "zudezir-cli flash: interrupted: the printer's firmware is incomplete; run the update "
            "again: the search finds it in BIOS mode\n")))
            << qPrintable(err);

        expectPortFree(pty, pid);
        sim.stop();

        // Whole records only, the file's own, in order; after them the
        // identification query of the second run.
        QByteArray records = recordsIn(receivedBytes(log));
        ASSERT_TRUE(records.endsWith("\x1bI"));
        records.chop(2);
        EXPECT_EQ(records.size() % RecordSize, 0) << "a torn record: " << records.size();
        EXPECT_GE(records.size(), 20 * RecordSize);
        EXPECT_LT(records.size(), stored.size());
        EXPECT_EQ(records, stored.left(records.size()));

        // One line in the update record, with the records the printer took.
        const QStringList lines = recordLines(state);
        ASSERT_EQ(lines.size(), 1) << signal;
        EXPECT_TRUE(lines.at(0).contains(
            QStringLiteral("\toutcome=interrupted\tstatus=%1\t").arg(128 + signal)))
            << qPrintable(lines.at(0));
        EXPECT_TRUE(
            lines.at(0).contains(QStringLiteral("\tsent=%1\t").arg(records.size() / RecordSize)))
            << qPrintable(lines.at(0));
    }
}

// A second signal while the first one is being handled (the record on the
// line finished, the port released, the record written) changes nothing:
// the first one's status stands, and there is one record line. SIGINT is
// the lower number, so it is taken first even when both wait together.
TEST_F(CliTest, TheFirstOfTwoSignalsGivesTheStatus)
{
    const QString fir = path("big.fir");
    writeFir(fir, 20000);
    const QString log = path("sim.log");
    const QString state = path("state");
    Simulator sim;
    const QString pty = sim.start(log, {"--pace"});
    ASSERT_FALSE(pty.isEmpty());

    QProcess tool;
    tool.setProcessEnvironment(environment({{"XDG_STATE_HOME", state}}));
    tool.start(binary("zudezir-cli"), {"flash", fir, "--port", pty, "--speed", "9600"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    ASSERT_TRUE(waitForRecords(tool, log, 20)) << qPrintable(tool.readAllStandardError());
    const pid_t pid = pid_t(tool.processId());
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // The second comes once the first is under way: the tool has said so.
    QByteArray err;
    tool.setReadChannel(QProcess::StandardError);
    while (!err.contains("interrupted") && tool.state() != QProcess::NotRunning) {
        tool.waitForReadyRead(GuardMs);
        err += tool.readAllStandardError();
    }
    ::kill(pid, SIGTERM); // fails only when the tool has already ended
    ASSERT_TRUE(tool.waitForFinished(GuardMs));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 128 + SIGINT);
    const QStringList lines = recordLines(state);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("\tstatus=%1\t").arg(128 + SIGINT)))
        << qPrintable(lines.at(0));
}

TEST_F(CliTest, SignalDuringTheSearchEndsItAndFreesThePort)
{
    const QString log = path("sim.log");
    Simulator sim;
    // At the slowest speed the printer answers last: the search has a long
    // way to go after its wake-up.
    const QString pty = sim.start(log, {"--speed", "1200"});
    ASSERT_FALSE(pty.isEmpty());

    QProcess tool;
    tool.setProcessEnvironment(environment({{"ZUDEZIR_PORTS", pty}}));
    tool.start(binary("zudezir-cli"), {"detect"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    // The wake-up NUL has reached the printer: the search is under way.
    while (!receivedBytes(log).contains('\0')) {
        ASSERT_NE(tool.state(), QProcess::NotRunning);
        tool.waitForFinished(10);
    }
    const qint64 pid = tool.processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    ASSERT_TRUE(tool.waitForFinished(GuardMs));

    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()),
              "zudezir-cli detect: interrupted: detection stopped before its end; the printer was "
              "not changed\n");
    EXPECT_FALSE(QString::fromUtf8(tool.readAllStandardOutput()).contains(QLatin1String("found")));

    expectNoLockFile(pty, pid);
    const CliRun again = cli({"detect", "--port", pty, "--speed", "1200"});
    EXPECT_EQ(again.exitCode, 0) << qPrintable(again.err);
}

// `zudezir-cli flash ... 2>&1 | head -n 1`: the reader goes away after the
// first line; the transfer goes on to its end.
TEST_F(CliTest, ClosedOutputPipeNeverStopsATransfer)
{
    const QString fir = path("f.fir");
    const QByteArray stored = writeFir(fir, 60);
    const QString log = path("sim.log");
    Simulator sim;
    const QString pty = sim.start(log, {"--finish-after", "60"});
    ASSERT_FALSE(pty.isEmpty());

    QProcess shell;
    shell.setProcessEnvironment(
        environment({{"ZUDEZIR_CLI", binary("zudezir-cli")}, {"FIRMWARE", fir}, {"PORT", pty}}));
    shell.start(QStringLiteral("bash"),
                {"-c", "\"$ZUDEZIR_CLI\" flash \"$FIRMWARE\" --port \"$PORT\" --speed 9600 2>&1 "
                       "| head -n 1; exit ${PIPESTATUS[0]}"});
    ASSERT_TRUE(shell.waitForStarted(GuardMs));
    ASSERT_TRUE(shell.waitForFinished(GuardMs));
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0) << "141 would be a death by SIGPIPE";
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              fir + QStringLiteral(": 60 records verified\n"));

    sim.stop();
    EXPECT_EQ(recordsIn(receivedBytes(log)), stored);
}

// An adapter pulled out during the search: the report names its port, not
// the last one the search opened. The tool is held (SIGSTOP) in the pause
// after the wake-up while COM1's device goes, so nothing depends on how
// fast the machine is; an attempt where the hold came too late is made
// again.
TEST_F(CliTest, PortThatVanishesDuringTheSearchIsNamed)
{
    Simulator first;
    const QString firstPty = first.start(path("first.log"));
    Simulator second;
    const QString secondLog = path("second.log");
    const QString secondPty = second.start(secondLog);
    ASSERT_FALSE(firstPty.isEmpty());
    ASSERT_FALSE(secondPty.isEmpty());
    const QString link = path("adapter");

    bool conclusive = false;
    for (int attempt = 0; attempt < 5 && !conclusive; ++attempt) {
        ASSERT_TRUE(QFile::link(firstPty, link));
        const qsizetype secondBefore = receivedBytes(secondLog).size();
        QProcess tool;
        tool.setProcessEnvironment(environment({{"ZUDEZIR_PORTS", link + "," + secondPty}}));
        tool.start(binary("zudezir-cli"), {"detect"});
        ASSERT_TRUE(tool.waitForStarted(GuardMs));
        // The wake-up has reached COM2, the last port: the pause follows.
        while (receivedBytes(secondLog).size() == secondBefore) {
            ASSERT_NE(tool.state(), QProcess::NotRunning);
            tool.waitForFinished(5);
        }
        ASSERT_EQ(::kill(pid_t(tool.processId()), SIGSTOP), 0);
        tool.waitForReadyRead(0);
        // Still in the pause when nothing after the wake-up was said.
        conclusive = !tool.readAllStandardOutput().contains("BIOS mode");
        QFile::remove(link);
        ASSERT_EQ(::kill(pid_t(tool.processId()), SIGCONT), 0);
        ASSERT_TRUE(tool.waitForFinished(GuardMs));
        if (!conclusive) continue;

        EXPECT_EQ(tool.exitCode(), 0);
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        // Then one line of what to do about it.
        const QStringList lines = err.split(u'\n');
        ASSERT_EQ(lines.size(), 3) << qPrintable(err);
        EXPECT_EQ(lines[0], QStringLiteral("zudezir-cli detect: COM1 (%1): %1 disappeared during "
                                           "the search (adapter unplugged?)")
                                .arg(link));
        EXPECT_TRUE(lines[1].startsWith(QLatin1String("zudezir-cli detect: to fix: ")));
        EXPECT_EQ(lines[2], QString());
        EXPECT_TRUE(QString::fromUtf8(tool.readAllStandardOutput())
                        .endsWith(QLatin1String("found on COM 2 at 9600 bauds\n")));
    }
    EXPECT_TRUE(conclusive) << "the tool was never held in its pause";
}

} // namespace
