// Many printers at once: zudezir-cli flash --all and station against
// several simulators, each on its own pseudo-terminal with the line tap.
// Each printer must get exactly what a run alone gives it, one port's
// trouble must stay on that port, and a signal must leave whole records and
// free ports everywhere.
#include "CliRig.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace clirig;

// A pseudo-terminal nothing answers on: a mapped port with no printer.
class SilentPty
{
public:
    SilentPty()
    {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd >= 0 && ::grantpt(m_fd) == 0 && ::unlockpt(m_fd) == 0)
            if (const char *name = ::ptsname(m_fd)) device = QString::fromLocal8Bit(name);
    }
    ~SilentPty()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentPty(const SilentPty &) = delete;
    SilentPty &operator=(const SilentPty &) = delete;

    QString device;

private:
    int m_fd = -1;
};

// The simulator's log as runs of bytes, each with the settings it came at,
// runs at the same settings joined: how the log happens to be cut into
// lines depends on when the simulator read, what it holds does not.
QStringList settingsAndBytes(const QString &logPath)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList runs;
    QString lastSettings;
    for (const QByteArray &text : f.readAll().split('\n')) {
        const qsizetype colon = text.indexOf(':');
        if (colon < 0) continue;
        const QString settings = QString::fromLatin1(text.left(colon));
        const QString bytes = QString::fromLatin1(text.mid(colon + 1).simplified());
        if (bytes.isEmpty()) continue;
        if (!runs.isEmpty() && settings == lastSettings)
            runs.last() += QLatin1Char(' ') + bytes;
        else
            runs << settings + QStringLiteral(": ") + bytes;
        lastSettings = settings;
    }
    return runs;
}

QStringList recordLines(const QString &state)
{
    QFile f(state + QStringLiteral("/zudezir/updates.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The record lines that name this device.
QStringList linesFor(const QStringList &lines, const QString &device)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.contains(QStringLiteral("(%1)").arg(device))) found << line;
    return found;
}

// How many downloads the printer received: each begins with "M" and the
// access sequence.
qsizetype downloads(const QString &logPath)
{
    return receivedBytes(logPath).count(QByteArray("M") + accessSequence());
}

// The summary row of a port: the line of the table that begins with it.
QString summaryRow(const QString &out, const QString &label)
{
    const qsizetype table = out.lastIndexOf(QLatin1String("\nPORT "));
    for (const QString &line : out.mid(table + 1).split(u'\n'))
        if (line.startsWith(label + QLatin1Char(' '))) return line;
    return {};
}

bool waitForRecords(QProcess &tool, const QString &logPath, int records)
{
    while (recordsIn(receivedBytes(logPath)).size() < qsizetype(records) * RecordSize) {
        if (tool.state() == QProcess::NotRunning) return false;
        tool.waitForFinished(10); // a pause between two looks, not a measure
    }
    return tool.state() != QProcess::NotRunning;
}

// Reads the tool's standard output into `seen` until a line matches; false
// when the tool ended first.
bool waitForLine(QProcess &tool, QString &seen, const QRegularExpression &wanted)
{
    qsizetype from = seen.size();
    for (;;) {
        while (tool.canReadLine()) {
            seen += QString::fromUtf8(tool.readLine());
            if (wanted.match(seen.mid(from)).hasMatch()) return true;
        }
        if (tool.state() == QProcess::NotRunning) return false;
        tool.waitForReadyRead(GuardMs);
    }
}

class CliStationTest : public CliTest
{
protected:
    // A printer of each kind the bench meets, its simulator's options.
    struct Kind
    {
        const char *name;
        QStringList options;
    };
    static QList<Kind> kinds()
    {
        return {
            {"fast", {"--speed", "115200", "--finish-after", "30"}},
            {"slow", {"--finish-after", "30"}},
            {"bios", {"--bios", "--finish-after", "30"}},
            {"refusing", {"--fault", "access:wrong"}},
        };
    }
};

TEST_F(CliStationTest, EveryPrinterGetsWhatItWouldAloneAndEachPortItsRowAndRecord)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 30);
    const QString state = path("state");

    // Each kind alone first, for the bytes it must get.
    QList<QStringList> alone;
    for (const Kind &kind : kinds()) {
        Simulator sim;
        const QString log = path(QStringLiteral("alone-%1.log").arg(QLatin1String(kind.name)));
        const QString pty = sim.start(log, kind.options);
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run =
            cli({"flash", fir, "--port", pty}, {{"XDG_STATE_HOME", path("state-alone")}});
        ASSERT_NE(run.exitCode, -1);
        sim.stop();
        alone << settingsAndBytes(log);
    }

    Simulator sims[4];
    QStringList devices;
    for (int i = 0; i < 4; ++i) {
        devices << sims[i].start(path(QStringLiteral("all-%1.log").arg(i)), kinds()[i].options);
        ASSERT_FALSE(devices.last().isEmpty());
    }
    SilentPty empty;
    ASSERT_FALSE(empty.device.isEmpty());
    devices << empty.device;

    const CliRun run = cli({"flash", fir, "--all"},
                           {{"ZUDEZIR_PORTS", devices.join(u',')}, {"XDG_STATE_HOME", state}});
    for (Simulator &sim : sims)
        sim.stop();

    EXPECT_EQ(run.exitCode, 20) << qPrintable(run.out + run.err);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(settingsAndBytes(path(QStringLiteral("all-%1.log").arg(i))), alone[i])
            << kinds()[i].name << ": not the bytes and settings of a run alone";

    // Rows and summary.
    static const QRegularExpression finished(
        QStringLiteral("  30/30 +finished, confirmed by the printer$"));
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("%1: 30 records verified\n").arg(fir)))
        << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM1").contains(finished)) << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM2").contains(finished)) << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM3").contains(QLatin1String("BIOS monitor")))
        << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM3").contains(finished)) << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM4").contains(QLatin1String("failed: Error code: #0004")))
        << qPrintable(run.out);
    EXPECT_TRUE(summaryRow(run.out, "COM5").endsWith(QLatin1String("no printer")))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.endsWith(QLatin1String("\n3 finished, 1 failed (COM4), 1 no printer\n")))
        << qPrintable(run.out);
    // What the failed port's run said, and nothing from the others.
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("zudezir-cli flash: COM4 (%1): Error code: #0004\n").arg(devices[3])))
        << qPrintable(run.err);

    // One record line per port, each by its own run.
    const QStringList lines = recordLines(state);
    EXPECT_EQ(lines.size(), 5) << qPrintable(lines.join(u'\n'));
    for (int i = 0; i < 4; ++i) {
        const QStringList mine = linesFor(lines, devices[i]);
        ASSERT_EQ(mine.size(), 1) << qPrintable(devices[i]);
        EXPECT_TRUE(mine[0].contains(i == 3 ? QLatin1String("\tstatus=14\t")
                                            : QLatin1String("\tsent=30\t")))
            << qPrintable(mine[0]);
    }
}

TEST_F(CliStationTest, JsonLinesCarryTheirPortAndEndWithTheSummary)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 10);
    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {"--finish-after", "10"});
    ASSERT_FALSE(pty.isEmpty());
    const CliRun run =
        cli({"flash", fir, "--all", "--ports", pty, "--json"}, {{"XDG_STATE_HOME", path("state")}});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << qPrintable(run.out);
    QStringList events;
    for (const QString &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        events << o.value("event").toString();
        if (events.last() != QLatin1String("totals")) {
            EXPECT_EQ(o.value("port").toString(), pty) << qPrintable(line);
        }
        if (events.last() == QLatin1String("outcome")) {
            EXPECT_EQ(o.value("exitStatus").toInt(-1), 0) << qPrintable(line);
            EXPECT_EQ(o.value("sent").toInt(), 10) << qPrintable(line);
        }
    }
    EXPECT_EQ(events.count(QStringLiteral("outcome")), 1) << qPrintable(run.out);
    ASSERT_EQ(events.last(), QStringLiteral("totals"));
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_EQ(summary.value("exitStatus").toInt(-1), 0);
    EXPECT_EQ(summary.value("finished").toInt(), 1);
    const QJsonArray ports = summary.value("ports").toArray();
    ASSERT_EQ(ports.size(), 1);
    EXPECT_EQ(ports[0].toObject().value("port").toString(), pty);
    EXPECT_EQ(ports[0].toObject().value("state").toString(), QStringLiteral("finished"));
}

// --ports takes any number of device paths, beyond the six COM ports: here
// seven ports with nothing on them, all searched at once.
TEST_F(CliStationTest, PortsBeyondSixAreSearchedAtOnce)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 10);
    SilentPty ptys[7];
    QStringList devices;
    for (const SilentPty &pty : ptys) {
        ASSERT_FALSE(pty.device.isEmpty());
        devices << pty.device;
    }
    const CliRun run = cli({"flash", fir, "--all", "--ports", devices.join(u',')},
                           {{"XDG_STATE_HOME", path("state")}});
    EXPECT_EQ(run.exitCode, 21) << qPrintable(run.out + run.err);
    for (const QString &device : devices)
        EXPECT_TRUE(summaryRow(run.out, device).endsWith(QLatin1String("no printer")))
            << qPrintable(device) << "\n"
            << qPrintable(run.out);
    EXPECT_TRUE(run.out.endsWith(QLatin1String("\n0 finished, 0 failed, 7 no printer\n")))
        << qPrintable(run.out);
}

// A port list that cannot be used is refused before anything is opened.
TEST_F(CliStationTest, AWrongPortListIsAUsageError)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 10);
    SilentPty pty;
    ASSERT_FALSE(pty.device.isEmpty());
    struct Case
    {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"--ports", "COM9"}, "unknown port \"COM9\" (use COM1 to COM6 or a device path)"},
        {{"--ports", "COM2"}, "COM2 is not mapped to any device"},
        {{"--ports", pty.device + ",," + pty.device}, "--ports has an empty entry"},
        {{"--ports", "COM1," + pty.device},
         QStringLiteral("%1 (%1) is given twice").arg(pty.device)},
        {{"--ports", "/dev/tty"},
         "/dev/tty (/dev/tty): a console or terminal of this machine, not "
         "a printer's port"},
        {{"--ports"}, "--ports needs a value"},
        {{"--port", "COM1"}, "--port does not go with --all (use --ports)"},
    };
    for (const Case &c : cases) {
        const CliRun run = cli(QStringList{"flash", fir, "--all"} + c.args,
                               {{"ZUDEZIR_PORTS", pty.device}, {"XDG_STATE_HOME", path("state")}});
        EXPECT_EQ(run.exitCode, 1) << qPrintable(c.args.join(u' '));
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("zudezir-cli flash: ") + c.message + '\n'))
            << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    }
    // Nothing was searched: no update was recorded.
    EXPECT_TRUE(recordLines(path("state")).isEmpty());
}

// On a terminal the rows are drawn in place: the cursor goes back up over
// them, each line is cleared to its end and stays short of the last column
// (a line that wraps would throw the redrawing off by a line).
TEST_F(CliStationTest, OnATerminalTheRowsAreRedrawnInPlace)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 200);
    Simulator sims[2];
    QStringList devices;
    for (int i = 0; i < 2; ++i) {
        devices << sims[i].start(path(QStringLiteral("sim-%1.log").arg(i)),
                                 {"--finish-after", "200"});
        ASSERT_FALSE(devices.last().isEmpty());
    }
    devices << path("unplugged");
    Terminal terminal(50);
    ASSERT_FALSE(terminal.device.isEmpty());
    QProcess tool;
    tool.setProcessEnvironment(environment({{"ZUDEZIR_PORTS", devices.join(u',')},
                                            {"XDG_STATE_HOME", path("state")},
                                            {"TERM", "xterm"}}));
    tool.setStandardOutputFile(terminal.device);
    tool.start(binary("zudezir-cli"), {"flash", fir, "--all"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    while (!tool.waitForFinished(20))
        terminal.drain();
    terminal.drain();
    EXPECT_EQ(tool.exitCode(), 0) << terminal.screen.constData();

    const QString screen = QString::fromUtf8(terminal.screen);
    const qsizetype summary = screen.indexOf(QLatin1String("\nPORT "));
    ASSERT_GT(summary, 0) << qPrintable(screen);
    const QString live = screen.left(summary);
    // Up over the three rows and the running count.
    EXPECT_TRUE(live.contains(QLatin1String("\x1b[4A"))) << "never redrawn in place";
    static const QRegularExpression pieces(QStringLiteral("\r|\n|\x1b\\[4A"));
    int rows = 0;
    for (QString piece : live.split(pieces, Qt::SkipEmptyParts)) {
        if (!piece.endsWith(QLatin1String("\x1b[K"))) continue;
        piece.chop(3);
        ++rows;
        EXPECT_LT(piece.size(), 50) << qPrintable(piece);
    }
    EXPECT_GE(rows, 4);
    EXPECT_TRUE(screen.contains(QLatin1String("2 finished, 0 failed, 1 no printer")))
        << qPrintable(screen);
}

TEST_F(CliStationTest, ASignalStopsEveryTransferBetweenRecordsAndFreesEveryPort)
{
    const QString fir = path("big.fir");
    const QByteArray stored = writeFir(fir, 20000);
    const QString state = path("state");
    Simulator sims[4];
    QStringList devices;
    for (int i = 0; i < 4; ++i) {
        // Paced: far from the end of the file when the signal comes.
        devices << sims[i].start(path(QStringLiteral("sim-%1.log").arg(i)), {"--pace"});
        ASSERT_FALSE(devices.last().isEmpty());
    }
    QProcess tool;
    tool.setProcessEnvironment(
        environment({{"ZUDEZIR_PORTS", devices.join(u',')}, {"XDG_STATE_HOME", state}}));
    tool.start(binary("zudezir-cli"), {"flash", fir, "--all"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(waitForRecords(tool, path(QStringLiteral("sim-%1.log").arg(i)), 5))
            << qPrintable(tool.readAllStandardError());
    ASSERT_EQ(::kill(pid_t(tool.processId()), SIGTERM), 0);
    ASSERT_TRUE(tool.waitForFinished(GuardMs));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_TRUE(out.endsWith(QLatin1String("0 finished, 0 failed, 0 no printer, 4 stopped\n")))
        << qPrintable(out);

    // Every port free at once: a run alone opens it (a port still claimed
    // would end with 1, "in use"); the printer, in its BIOS monitor, does
    // not answer the exchange.
    for (const QString &device : devices) {
        const CliRun again = cli({"detect", "--port", device, "--speed", "9600"});
        EXPECT_EQ(again.exitCode, 2) << qPrintable(again.err);
    }
    const QStringList lines = recordLines(state);
    EXPECT_EQ(lines.size(), 4) << qPrintable(lines.join(u'\n'));
    for (int i = 0; i < 4; ++i) {
        sims[i].stop();
        QByteArray records = recordsIn(receivedBytes(path(QStringLiteral("sim-%1.log").arg(i))));
        ASSERT_TRUE(records.endsWith("\x1bI")); // the detect run's query
        records.chop(2);
        EXPECT_EQ(records.size() % RecordSize, 0) << "a torn record on port " << i;
        EXPECT_GE(records.size(), 5 * RecordSize);
        EXPECT_EQ(records, stored.left(records.size()));
        const QStringList mine = linesFor(lines, devices[i]);
        ASSERT_EQ(mine.size(), 1);
        EXPECT_TRUE(
            mine[0].contains(QStringLiteral("\tsent=%1\t").arg(records.size() / RecordSize)))
            << qPrintable(mine[0]);
        EXPECT_TRUE(mine[0].contains(QLatin1String("\tstatus=143\t"))) << qPrintable(mine[0]);
    }
}

TEST_F(CliStationTest, AnAdapterThatVanishesTakesOnlyItsOwnPort)
{
    const QString fir = path("fw.fir");
    const QByteArray stored = writeFir(fir, 60);
    Simulator sims[4];
    QStringList devices;
    for (int i = 0; i < 4; ++i) {
        const QStringList options =
            i == 1 ? QStringList{"--drop-after", "5"} : QStringList{"--finish-after", "60"};
        devices << sims[i].start(path(QStringLiteral("sim-%1.log").arg(i)), options);
        ASSERT_FALSE(devices.last().isEmpty());
    }
    const CliRun run = cli({"flash", fir, "--all"}, {{"ZUDEZIR_PORTS", devices.join(u',')},
                                                     {"XDG_STATE_HOME", path("state")}});
    EXPECT_EQ(run.exitCode, 20) << qPrintable(run.out + run.err);
    EXPECT_TRUE(summaryRow(run.out, "COM2").contains(QLatin1String("failed")))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.endsWith(QLatin1String("\n3 finished, 1 failed (COM2), 0 no printer\n")))
        << qPrintable(run.out);
    for (int i : {0, 2, 3}) {
        sims[i].stop();
        EXPECT_EQ(recordsIn(receivedBytes(path(QStringLiteral("sim-%1.log").arg(i)))), stored) << i;
    }
}

TEST_F(CliStationTest, StationUpdatesAPrinterEachTimeItComes)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 20);
    const QString adapter = path("adapter"); // not there yet
    // The simulators come after the station has started: their line taps
    // are named to it beforehand (a tap not there yet is passed by).
    for (int appearance = 0; appearance < 2; ++appearance)
        activeTaps() << path(QStringLiteral("sim-%1.log.tap").arg(appearance));
    QProcess station;
    station.setProcessEnvironment(
        environment({{"ZUDEZIR_PORTS", adapter}, {"XDG_STATE_HOME", path("state")}}));
    station.start(binary("zudezir-cli"), {"station", fir});
    ASSERT_TRUE(station.waitForStarted(GuardMs));
    QString seen;
    static const QRegularExpression noDevice(QStringLiteral("^COM1 .*no device$"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression finished(
        QStringLiteral(
            "^COM1 .*finished, confirmed by the printer; waiting for the printer to go$"),
        QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitForLine(station, seen, noDevice)) << qPrintable(seen);

    for (int appearance = 0; appearance < 2; ++appearance) {
        Simulator sim;
        const QString log = path(QStringLiteral("sim-%1.log").arg(appearance));
        ASSERT_FALSE(sim.start(log, {"--link", adapter, "--finish-after", "20"}).isEmpty());
        ASSERT_TRUE(waitForLine(station, seen, finished)) << qPrintable(seen);
        sim.stop(); // the link goes with it: the printer has gone
        ASSERT_TRUE(waitForLine(station, seen, noDevice)) << qPrintable(seen);
        EXPECT_EQ(downloads(log), 1) << "updated once per appearance";
    }
    ASSERT_EQ(::kill(pid_t(station.processId()), SIGINT), 0);
    ASSERT_TRUE(station.waitForFinished(GuardMs));
    EXPECT_EQ(station.exitCode(), 128 + SIGINT);
    seen += QString::fromUtf8(station.readAllStandardOutput());
    for (int appearance = 0; appearance < 2; ++appearance)
        activeTaps().removeAll(path(QStringLiteral("sim-%1.log.tap").arg(appearance)));
    EXPECT_TRUE(seen.endsWith(QLatin1String("\n2 finished, 0 failed, 0 no printer\n")))
        << qPrintable(seen);
    EXPECT_EQ(recordLines(path("state")).size(), 2);
}

} // namespace
