// zudezir-cli detect against the printer simulator on a pseudo-terminal: the
// real programs, the real serial layer and the real clock.

#include "CoreApplication.h"
#include "LockedPty.h"
#include "TapRig.h"
#include "serial/QtSerialBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// These bound waits for something that must come; nothing is timed.
constexpr int StartPatienceMs = 10'000;
constexpr int RunPatienceMs = 60'000;

void ensureApplication()
{
    zudezir::testing::coreApplication();
}

QString binDir()
{
    const QString env = qEnvironmentVariable("ZUDEZIR_BIN");
    return env.isEmpty() ? QStringLiteral(ZUDEZIR_BIN_DIR) : env;
}

// The simulator as a child process; stopped when the test ends.
class Simulator
{
public:
    ~Simulator() { stop(); }

    // Ends it; it logs every byte written to it before it goes.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts it and waits for the device path it prints first.
    bool start(const QStringList &args)
    {
        if (!m_dir.isValid()) return false;
        tap = m_dir.filePath(QStringLiteral("tap"));
        m_process.setProgram(binDir() + QStringLiteral("/zudezir-printer-sim"));
        m_process.setArguments(QStringList{QStringLiteral("--tap"), tap} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(StartPatienceMs)) return false;
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine()) {
            const qint64 left = StartPatienceMs - waited.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning) return false;
            m_process.waitForReadyRead(int(left));
        }
        device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return !device.isEmpty();
    }

    QString device;
    QString tap; // the socket on which it hears what the program writes

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

struct CliRun
{
    int exitCode = -1;
    QStringList lines; // standard output
    QString errors;    // standard error
};

// zudezir-cli detect ARGS, with ZUDEZIR_PORTS as given, its writes reported
// to the simulator listening on `tap`.
CliRun detect(const QStringList &args, const QString &ports, const QString &tap = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZUDEZIR_PORTS"), ports);
    if (!tap.isEmpty() && !zudezir::testing::addLineTap(env, binDir(), tap)) return CliRun();
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/zudezir-cli"),
            QStringList{QStringLiteral("detect")} + args);
    CliRun run;
    if (!p.waitForStarted(StartPatienceMs) || !p.waitForFinished(RunPatienceMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

using zudezir::testing::LockedPty;

const QString Found9600 =
    QStringLiteral("ZUDEZIR TEST PRINTER V1.0    found on COM 1 at 9600 bauds");

class DetectEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { ensureApplication(); }
};

TEST_F(DetectEndToEnd, OneExchangeOnAGivenPortAndSpeed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    Simulator sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--log"), log}));

    const CliRun found = detect({"--port", sim.device, "--speed", "9600"}, QString(), sim.tap);
    EXPECT_EQ(found.exitCode, 0) << found.errors.toStdString();
    EXPECT_EQ(found.lines, QStringList{Found9600});

    const CliRun missed = detect(
        {"--port", sim.device, "--speed", "19200", "--handshake", "xonxoff"}, QString(), sim.tap);
    EXPECT_EQ(missed.exitCode, 2) << missed.errors.toStdString();
    EXPECT_EQ(missed.lines, QStringList{"No printer found on COM 1 at 19200 bauds"});

    // What reached the printer, with the settings the program had put on the
    // line when it wrote each byte, the closing CAN included.
    sim.stop();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString received = QString::fromLatin1(file.readAll());
    EXPECT_EQ(received.toStdString(), "9600,N,8,1 hs=2: 1B 49 1B 76 1D 53 66 1C 18\n"
                                      "19200,N,8,1 hs=1: 1B 49\n");
    QStringList bytes;
    for (const QString &line : received.split(u'\n', Qt::SkipEmptyParts))
        bytes << line.section(QStringLiteral(": "), 1);
    EXPECT_EQ(bytes.join(u' '), "1B 49 1B 76 1D 53 66 1C 18 1B 49") << received.toStdString();
}

TEST_F(DetectEndToEnd, AutomaticSearchThroughThePortMap)
{
    Simulator sim;
    ASSERT_TRUE(sim.start({}));

    const CliRun run = detect({}, sim.device, sim.tap);

    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QStringList expected = {"Trying to wake-up the printer",
                            "Attempting to contact printer in BIOS mode on COM1"};
    for (const char *speed : {"115200", "57600", "38400", "28800", "19200", "9600"})
        expected
            << QStringLiteral("Attempting to contact printer on COM 1 at %1 bauds.").arg(speed);
    expected << Found9600;
    EXPECT_EQ(run.lines, expected);
}

TEST_F(DetectEndToEnd, AutomaticSearchFindsTheBiosMonitor)
{
    Simulator sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--bios")}));

    // COM1 is missing from the map: the monitor answers on COM2.
    const CliRun run = detect({}, QStringLiteral(",") + sim.device, sim.tap);

    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QStringList expected = {"Trying to wake-up the printer",
                                  "Attempting to contact printer in BIOS mode on COM2",
                                  "The previous firmware upgrade has not been completed ",
                                  "successfully, or the BIOS has been updated.",
                                  "Entering in BIOS monitor.",
                                  "Attempting to contact printer in BIOS mode on COM2"};
    EXPECT_EQ(run.lines, expected);
}

// --port without --speed: the automatic search on that port alone. It finds
// a printer at whatever speed it runs, and one that waits in its BIOS
// monitor, and it leaves every other port of the map alone.
TEST_F(DetectEndToEnd, SearchOnOnePortAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Simulator fast;
    ASSERT_TRUE(fast.start({QStringLiteral("--speed"), QStringLiteral("115200")}));
    Simulator other;
    const QString otherLog = dir.filePath(QStringLiteral("other.log"));
    ASSERT_TRUE(other.start({QStringLiteral("--log"), otherLog}));

    const CliRun found =
        detect({"--port", "COM1"}, fast.device + QLatin1Char(',') + other.device, fast.tap);
    EXPECT_EQ(found.exitCode, 0) << found.errors.toStdString();
    EXPECT_EQ(found.lines,
              (QStringList{"Trying to wake-up the printer",
                           "Attempting to contact printer in BIOS mode on COM1",
                           "Attempting to contact printer on COM 1 at 115200 bauds.",
                           "ZUDEZIR TEST PRINTER V1.0    found on COM 1 at 115200 bauds"}));
    other.stop();
    QFile untouched(otherLog);
    EXPECT_TRUE(!untouched.open(QIODevice::ReadOnly) || untouched.readAll().isEmpty())
        << "COM2 was searched too";

    Simulator bios;
    ASSERT_TRUE(bios.start({QStringLiteral("--bios")}));
    const CliRun monitor = detect({"--port", bios.device}, QString(), bios.tap);
    EXPECT_EQ(monitor.exitCode, 0) << monitor.errors.toStdString();
    EXPECT_EQ(monitor.lines, (QStringList{"Trying to wake-up the printer",
                                          "Attempting to contact printer in BIOS mode on COM1",
                                          "The previous firmware upgrade has not been completed ",
                                          "successfully, or the BIOS has been updated.",
                                          "Entering in BIOS monitor.",
                                          "Attempting to contact printer in BIOS mode on COM1"}));

    // The one exchange of --speed cannot reach the monitor, and says how to.
    const CliRun byHand = detect({"--port", bios.device, "--speed", "9600"}, QString(), bios.tap);
    EXPECT_EQ(byHand.exitCode, 2);
    EXPECT_EQ(byHand.lines, QStringList{"No printer found on COM 1 at 9600 bauds"});
    EXPECT_EQ(byHand.errors.toStdString(),
              QStringLiteral("zudezir-cli detect: a printer waiting in its BIOS monitor answers "
                             "only to the search: run without --speed to search COM1 (%1) "
                             "alone\n")
                  .arg(bios.device)
                  .toStdString());
}

TEST_F(DetectEndToEnd, UsageAndPortErrors)
{
    struct Case
    {
        QStringList args;
        QString ports;
        int exitCode;
        const char *error;
    };
    const Case cases[] = {
        {{"--port", "/dev/zudezir-no-such-port", "--speed", "9600"},
         QString(),
         1,
         "This port does not exist"},
        {{"--port", "COM1", "--speed", "9601"}, QString(), 1, "unknown speed"},
        {{"--port", "COM1"}, QString(), 1, "This port does not exist"},
        {{"--port", "COM1", "--handshake", "xonxoff"}, QString(), 1, "--handshake needs --speed"},
        {{"--speed", "9600"}, QString(), 1, "need --port"},
        {{"--port", "COM1", "--speed", "9600", "--handshake", "rts"},
         QString(),
         1,
         "unknown handshake"},
        {{"--bogus"}, QString(), 1, "unknown argument"},
        // No port at all: a search that finds nothing.
        {{}, QString(), 2, ""},
    };
    for (const Case &c : cases) {
        const CliRun run = detect(c.args, c.ports);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.error)))
            << what << ": " << run.errors.toStdString();
        if (c.exitCode == 2)
            EXPECT_EQ(run.lines,
                      (QStringList{"Trying to wake-up the printer", "No printer found"}));
        else
            EXPECT_TRUE(run.lines.isEmpty()) << what;
    }
}

// A port that cannot be opened: the search reports it and goes on; the
// exchange by hand is a port error.
TEST_F(DetectEndToEnd, PortThatCannotBeOpened)
{
    LockedPty locked;
    ASSERT_FALSE(locked.device.isEmpty());
    Simulator sim;
    ASSERT_TRUE(sim.start({}));

    const CliRun search = detect({}, locked.device + QLatin1Char(',') + sim.device, sim.tap);
    EXPECT_EQ(search.exitCode, 0) << search.errors.toStdString();
    EXPECT_TRUE(search.errors.startsWith(
        QStringLiteral("zudezir-cli detect: COM1 (%1): ").arg(locked.device)))
        << search.errors.toStdString();
    EXPECT_EQ(search.errors.count(u'\n'), 1) << search.errors.toStdString();
    EXPECT_FALSE(search.lines.join(u'\n').contains("COM1"))
        << search.lines.join(u'\n').toStdString();
    EXPECT_EQ(search.lines.value(search.lines.size() - 1),
              "ZUDEZIR TEST PRINTER V1.0    found on COM 2 at 9600 bauds");

    const CliRun byHand = detect({"--port", locked.device, "--speed", "9600"}, QString());
    EXPECT_EQ(byHand.exitCode, 1);
    EXPECT_TRUE(byHand.errors.startsWith(
        QStringLiteral("zudezir-cli detect: COM1 (%1): ").arg(locked.device)))
        << byHand.errors.toStdString();
    EXPECT_EQ(byHand.lines, QStringList{"No printer found on COM 1 at 9600 bauds"});
}

// One port, one user, whatever path names it: while this process holds the
// printer's port, zudezir-cli is refused on a link to it (and on its own
// path) as on a port in use, before it can change the line's settings, also
// when it runs as root; once the port is closed, the link works.
TEST_F(DetectEndToEnd, APortHeldByAnotherProgramIsRefusedWhateverItsPath)
{
    Simulator sim;
    ASSERT_TRUE(sim.start({}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyPRINTER"));
    ASSERT_TRUE(QFile::link(sim.device, link));

    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString ownName = QString::fromLatin1(comm.readAll().trimmed());
    zudezir::serial::QtSerialBackend holder;
    ASSERT_NO_THROW(holder.open(sim.device, {57600, 0}));
    for (const QString &path : {link, sim.device}) {
        const CliRun refused = detect({"--port", path, "--speed", "9600"}, QString(), sim.tap);
        EXPECT_EQ(refused.exitCode, 1) << path.toStdString();
        // Named: this test program holds it.
        EXPECT_TRUE(refused.errors.startsWith(
            QStringLiteral("zudezir-cli detect: COM1 (%1): %1 is in use by %2 (pid %3); close it")
                .arg(path, ownName)
                .arg(QCoreApplication::applicationPid())))
            << refused.errors.toStdString();
    }
    holder.close();

    const CliRun found = detect({"--port", link, "--speed", "9600"}, QString(), sim.tap);
    EXPECT_EQ(found.exitCode, 0) << found.errors.toStdString();
    EXPECT_EQ(found.lines, QStringList{Found9600});
}

} // namespace
