// zudezir-cli --json as a shop's script or a supervising program reads it:
// every line of standard output one JSON object, the outcome last with the
// update record's fields and the exit status; against the simulator.
#include "CliRig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <csignal>

using namespace clirig;

namespace {

// Every line of standard output, each of which must be one JSON object.
QList<QJsonObject> jsonLines(const QString &out)
{
    QList<QJsonObject> objects;
    const QStringList lines = out.split(u'\n');
    EXPECT_TRUE(lines.isEmpty() || lines.last().isEmpty()) << "the last line has no line end";
    for (const QString &line : lines) {
        if (line.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(line);
        EXPECT_TRUE(document.isObject()) << qPrintable(line);
        objects << document.object();
    }
    return objects;
}

// What holds for every run: an event in each line, the outcome last and
// only there with the exit status the run ended with, progress that only
// moves on.
QJsonObject outcomeOf(const QList<QJsonObject> &lines, int exitStatus)
{
    if (lines.isEmpty()) {
        ADD_FAILURE() << "no JSON line";
        return {};
    }
    int percent = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString event = lines[i].value(QStringLiteral("event")).toString();
        EXPECT_FALSE(event.isEmpty()) << "line " << i;
        EXPECT_EQ(event == QLatin1String("outcome"), i == lines.size() - 1) << "line " << i;
        if (event == QLatin1String("progress")) {
            const int now = lines[i].value(QStringLiteral("percent")).toInt(-1);
            EXPECT_GT(now, percent);
            EXPECT_LE(now, 100);
            EXPECT_LE(lines[i].value(QStringLiteral("records")).toInteger(),
                      lines[i].value(QStringLiteral("total")).toInteger());
            percent = now;
        }
    }
    const QJsonObject outcome = lines.last();
    EXPECT_EQ(outcome.value(QStringLiteral("exitStatus")).toInt(-1), exitStatus);
    return outcome;
}

QStringList recordLinesIn(const QString &state)
{
    QFile f(state + QStringLiteral("/zudezir/updates.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// A finish, an error code, and the detection alone; -p and -b as the short
// forms of --port and --speed.
TEST_F(CliTest, JsonLinesEndWithTheOutcomeAndItsExitStatus)
{
    const QString fir = path("fw.fir");
    writeFir(fir, 40);
    const QString state = path("state");
    {
        Simulator sim;
        const QString pty = sim.start(path("finish.log"), {"--finish-after", "40"});
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run =
            cli({"flash", fir, "-p", pty, "-b", "9600", "--json"}, {{"XDG_STATE_HOME", state}});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
        const QList<QJsonObject> lines = jsonLines(run.out);
        const QJsonObject outcome = outcomeOf(lines, 0);
        EXPECT_EQ(outcome.value("outcome").toString(), "finished, confirmed by the printer");
        EXPECT_EQ(outcome.value("status").toInt(), 0);
        EXPECT_EQ(outcome.value("sent").toInt(), 40);
        EXPECT_EQ(outcome.value("records").toInt(), 40);
        EXPECT_EQ(outcome.value("port").toInt(), 1);
        EXPECT_EQ(outcome.value("device").toString(), pty);
        EXPECT_EQ(outcome.value("speed").toInt(), 9600);
        EXPECT_EQ(outcome.value("printer").toString(), "ZUDEZIR TEST PRINTER V1.0");
        EXPECT_EQ(outcome.value("file").toString(), fir);
        EXPECT_EQ(lines.first().value("event").toString(), "verified");
        EXPECT_EQ(lines.first().value("records").toInt(), 40);
        // The same update in the update record.
        const QStringList record = recordLinesIn(state);
        ASSERT_EQ(record.size(), 1);
        EXPECT_TRUE(record[0].contains("\tsent=40\t") && record[0].contains("\tstatus=0\t"))
            << qPrintable(record[0]);
    }
    {
        Simulator sim;
        const QString pty = sim.start(path("code.log"), {"--fault", "download:wrong"});
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600", "--json"},
                               {{"XDG_STATE_HOME", state}});
        EXPECT_EQ(run.exitCode, 12) << qPrintable(run.err);
        const QJsonObject outcome = outcomeOf(jsonLines(run.out), 12);
        EXPECT_EQ(outcome.value("outcome").toString(), "Error code: #0002");
        EXPECT_EQ(outcome.value("errorCode").toInt(), 2);
        EXPECT_EQ(outcome.value("unexpectedByte").toInt(), 0x41);
        EXPECT_EQ(outcome.value("message").toString(), "Error code: #0002 + A");
        EXPECT_EQ(outcome.value("sent").toInt(), 0);
        // Errors stay on standard error, as without --json.
        EXPECT_TRUE(run.err.contains("Error code: #0002 + A")) << qPrintable(run.err);
    }
    {
        Simulator sim;
        const QString pty = sim.start(path("detect.log"));
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run = cli({"detect", "-p", pty, "--json"});
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        const QList<QJsonObject> lines = jsonLines(run.out);
        const QJsonObject outcome = outcomeOf(lines, 0);
        EXPECT_TRUE(outcome.value("found").toBool());
        EXPECT_EQ(outcome.value("speed").toInt(), 9600);
        EXPECT_EQ(outcome.value("printer").toString(), "ZUDEZIR TEST PRINTER V1.0");
        EXPECT_EQ(outcome.value("text").toString(),
                  "ZUDEZIR TEST PRINTER V1.0    found on COM 1 at 9600 bauds");
        EXPECT_EQ(lines.first().value("text").toString(), "Trying to wake-up the printer");
    }
}

// Stopped by a signal once records have gone out: the outcome line still
// comes, last, with the records the printer took and 128 + the signal.
TEST_F(CliTest, JsonLinesOfAnInterruptedUpdate)
{
    const QString fir = path("big.fir");
    writeFir(fir, 20000);
    const QString log = path("sim.log");
    Simulator sim;
    const QString pty = sim.start(log, {"--pace"});
    ASSERT_FALSE(pty.isEmpty());

    QProcess tool;
    tool.setProcessEnvironment(environment({{"XDG_STATE_HOME", path("state")}}));
    tool.start(binary("zudezir-cli"), {"flash", fir, "-p", pty, "-b", "9600", "--json"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    // Held while the simulator's log is read: the signal comes with at
    // least 20 records on the line, however fast the machine.
    while (recordsIn(receivedBytes(log)).size() < 20 * RecordSize &&
           tool.state() == QProcess::Running)
        tool.waitForFinished(10); // a pause between two looks, not a measure
    ASSERT_EQ(tool.state(), QProcess::Running) << qPrintable(tool.readAllStandardError());
    ASSERT_EQ(::kill(pid_t(tool.processId()), SIGINT), 0);
    ASSERT_TRUE(tool.waitForFinished(GuardMs));

    EXPECT_EQ(tool.exitCode(), 128 + SIGINT);
    const QJsonObject outcome =
        outcomeOf(jsonLines(QString::fromUtf8(tool.readAllStandardOutput())), 128 + SIGINT);
    EXPECT_EQ(outcome.value("outcome").toString(), "interrupted");
    EXPECT_GE(outcome.value("sent").toInt(), 20);
    EXPECT_LT(outcome.value("sent").toInt(), 20000);
}

// -q: the outcome alone; -v: what was found as well, on standard error;
// not both.
TEST_F(CliTest, QuietAndVerboseDetection)
{
    Simulator sim;
    const QString pty = sim.start(path("sim.log"));
    ASSERT_FALSE(pty.isEmpty());
    const QString found =
        QStringLiteral("ZUDEZIR TEST PRINTER V1.0    found on COM 1 at 9600 bauds\n");

    const CliRun quiet = cli({"detect", "-p", pty, "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << qPrintable(quiet.err);
    EXPECT_EQ(quiet.out, found);
    EXPECT_EQ(quiet.err, QString());

    const CliRun verbose = cli({"detect", "-p", pty, "-b", "9600", "-v"});
    EXPECT_EQ(verbose.exitCode, 0) << qPrintable(verbose.err);
    EXPECT_EQ(verbose.out, found);
    EXPECT_EQ(verbose.err,
              QStringLiteral("zudezir-cli detect: found: COM1 (%1), 9600 bauds, configuration "
                             "byte 0x03 (Xon-Xoff)\n")
                  .arg(pty));

    const CliRun both = cli({"detect", "-p", pty, "-q", "-v"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_TRUE(both.err.startsWith("zudezir-cli detect: -q and -v cannot go together\n"))
        << qPrintable(both.err);
}
