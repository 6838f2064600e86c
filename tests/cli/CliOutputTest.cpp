// What zudezir-cli shows: the progress of a .fir file in records, the live
// bar in a narrow terminal, the update record, and text from files and
// printers with its control characters made visible.
#include "CliRig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace clirig;

TEST_F(CliTest, FirProgressCountsRecordsAndEndsAt100Percent)
{
    const QString fir = path("f.fir");
    writeFir(fir, 60);
    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {"--finish-after", "60"});
    ASSERT_FALSE(pty.isEmpty());

    // Standard error is a pipe here: a plain line every 5 percent.
    const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600"});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    static const QRegularExpression line(QStringLiteral("^flash: +(\\d+)%  (\\d+)/(\\d+) records"));
    int previous = -1;
    QString last;
    for (const QString &text : run.err.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(text);
        EXPECT_EQ(m.captured(3), QStringLiteral("60")) << "the header is no part of the count";
        EXPECT_GT(m.captured(1).toInt(), previous);
        previous = m.captured(1).toInt();
        last = text;
    }
    EXPECT_TRUE(last.startsWith(QLatin1String("flash: 100%  60/60 records"))) << qPrintable(last);
    EXPECT_TRUE(run.out.contains(QLatin1String("records=60 bytes=780 "))) << qPrintable(run.out);
}

// Through a 16 ms USB adapter: --trace tells what the driver answered to
// the request for low latency, the flags go back as they were at close (the
// simulator's log shows the requests the stand-in driver saw), and a refusal
// is no error: the same update, only slower.
TEST_F(CliTest, TraceTellsTheDriversAnswerToLowLatencyAndARefusalIsNoError)
{
    const QString fir = path("f.fir");
    const QByteArray records = writeFir(fir, 20);
    struct Row
    {
        const char *driver; // null: the pseudo-terminal's own answer
        QStringList trace;
        QString log;
    };
    const Row rows[] = {
        {"grant",
         {QStringLiteral("-- low latency granted by the driver"),
          QStringLiteral("-- low latency put back as it was")},
         QStringLiteral("# low latency on\n.*# low latency off\n")},
        {"deny",
         {QStringLiteral("-- low latency refused by the driver (Operation not permitted)")},
         QStringLiteral("# low latency asked for, not granted\n")},
        {nullptr,
         {QStringLiteral("-- low latency refused by the driver (the driver has no such setting)")},
         QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.driver ? row.driver : "pseudo-terminal");
        Simulator sim;
        const QString log = path(QStringLiteral("sim-%1.log").arg(row.driver ? row.driver : "pty"));
        const QString pty = sim.start(log, {"--finish-after", "20", "--adapter-latency", "16"});
        ASSERT_FALSE(pty.isEmpty());
        QList<QPair<QString, QString>> env;
        if (row.driver)
            env.append({QStringLiteral("ZUDEZIR_LINETAP_DRIVER"), QString::fromLatin1(row.driver)});
        const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600", "--trace"}, env);
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
        sim.stop();
        QStringList notes;
        for (const QString &text : run.err.split(u'\n', Qt::SkipEmptyParts))
            if (const qsizetype at = text.indexOf(QLatin1String(" -- ")); at >= 0)
                notes << text.mid(at + 1);
        // The same answer at every open: the search's and the transfer's.
        QStringList expected;
        for (int open = 0; open < notes.size() / std::max<qsizetype>(row.trace.size(), 1); ++open)
            expected << row.trace;
        EXPECT_GE(notes.size(), 2 * row.trace.size());
        EXPECT_EQ(notes, expected);
        EXPECT_TRUE(run.err.contains(QLatin1String(" 57600,N,8,1 hs=0 -- low latency")))
            << qPrintable(run.err);
        EXPECT_EQ(recordsIn(receivedBytes(log)), records);
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString logText = QString::fromLatin1(f.readAll());
        if (row.log.isEmpty())
            EXPECT_FALSE(logText.contains(QLatin1String("# low latency"))) << qPrintable(logText);
        else
            EXPECT_TRUE(logText.contains(
                QRegularExpression(row.log, QRegularExpression::DotMatchesEverythingOption)))
                << qPrintable(logText);
    }
}

TEST_F(CliTest, LiveBarFitsANarrowTerminal)
{
    const QString fir = path("f.fir");
    writeFir(fir, 400);
    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {"--finish-after", "400"});
    ASSERT_FALSE(pty.isEmpty());
    Terminal terminal(40);
    ASSERT_FALSE(terminal.device.isEmpty());

    QProcess tool;
    // The window's own width counts, not a stale COLUMNS.
    tool.setProcessEnvironment(environment({{"COLUMNS", "200"}}));
    tool.setStandardErrorFile(terminal.device);
    tool.start(binary("zudezir-cli"), {"flash", fir, "--port", pty, "--speed", "9600"});
    ASSERT_TRUE(tool.waitForStarted(GuardMs));
    while (!tool.waitForFinished(20)) {
        ASSERT_NE(tool.state(), QProcess::NotRunning);
        terminal.drain();
    }
    terminal.drain();
    ASSERT_EQ(tool.exitCode(), 0) << terminal.screen.constData();

    // Every redraw of the bar, and every line, stays within 39 columns: a
    // line that reaches the last column wraps, and the next redraw would
    // stack a new line under it.
    int bars = 0;
    static const QRegularExpression redraw(QStringLiteral("[\r\n]"));
    for (QString piece : QString::fromUtf8(terminal.screen).split(redraw, Qt::SkipEmptyParts)) {
        piece.remove(QStringLiteral("\x1b[K"));
        EXPECT_LT(piece.size(), 40) << qPrintable(piece);
        if (piece.startsWith(u'[')) ++bars;
    }
    EXPECT_GE(bars, 1) << terminal.screen.constData();
    EXPECT_TRUE(terminal.screen.contains("100%")) << terminal.screen.constData();
}

TEST_F(CliTest, EachFlashAddsALineToTheUpdateRecord)
{
    const QString fir = path("f.fir");
    writeFir(fir, 60);
    const qint64 size = QFileInfo(fir).size();
    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {"--finish-after", "60"});
    ASSERT_FALSE(pty.isEmpty());
    const QString state = path("state");

    const CliRun flash =
        cli({"flash", fir, "--port", pty, "--speed", "9600"}, {{"XDG_STATE_HOME", state}});
    ASSERT_EQ(flash.exitCode, 0) << qPrintable(flash.err);
    EXPECT_FALSE(flash.err.contains(QLatin1String("update record"))) << qPrintable(flash.err);
    // No printer at all: recorded too, with its status.
    ASSERT_EQ(cli({"flash", fir}, {{"XDG_STATE_HOME", state}}).exitCode, 2);

    QFile log(state + QStringLiteral("/zudezir/updates.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the end
    const QStringList fields = QString::fromUtf8(lines.at(0)).split(u'\t');
    ASSERT_EQ(fields.size(), 13) << lines.at(0).constData();
    EXPECT_TRUE(QDateTime::fromString(fields.at(0), Qt::ISODate).isValid());
    EXPECT_EQ(fields.mid(1, 9),
              (QStringList{QStringLiteral("port=COM1 (%1)").arg(pty), "speed=9600",
                           "printer=ZUDEZIR TEST PRINTER V1.0", "file=" + fir,
                           QStringLiteral("size=%1").arg(size), "records=60", "sent=60",
                           "outcome=finished, confirmed by the printer", "status=0"}));
    EXPECT_TRUE(fields.at(10).startsWith(QLatin1String("seconds="))) << qPrintable(fields.at(10));
    // Then the device by the name that survives a replug (a pseudo-terminal
    // has none but its own) and the file's content by its SHA-256.
    QFile content(fir);
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex().left(16));
    EXPECT_EQ(fields.mid(11), (QStringList{"stable=" + pty, "digest=" + digest}));
    EXPECT_TRUE(lines.at(1).contains("\tport=-\t")) << lines.at(1).constData();
    EXPECT_TRUE(lines.at(1).contains("\toutcome=no printer found\tstatus=2\t"))
        << lines.at(1).constData();

    const CliRun history = cli({"history"}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(history.exitCode, 0);
    EXPECT_EQ(history.out.toUtf8(), lines.at(0) + '\n' + lines.at(1) + '\n');

    // For a spreadsheet: a header row, then a row per update, CR LF ends.
    const CliRun csv = cli({"history", "--csv"}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(csv.exitCode, 0) << qPrintable(csv.err);
    const QStringList rows = csv.out.split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), 4) << qPrintable(csv.out); // header, two rows and the end
    EXPECT_EQ(rows.at(0), QStringLiteral("started,port,speed,printer,file,size,records,sent,"
                                         "outcome,status,seconds,stable,digest"));
    // (The outcome's comma is inside its quotes: one more section.)
    EXPECT_EQ(rows.at(1).section(u',', 1, 10).toStdString(),
              QStringLiteral("COM1 (%1),9600,ZUDEZIR TEST PRINTER V1.0,%2,%3,60,60,\"finished, "
                             "confirmed by the printer\",0")
                  .arg(pty, fir)
                  .arg(size)
                  .toStdString());
    EXPECT_TRUE(rows.at(2).contains(QLatin1String(",no printer found,2,")))
        << qPrintable(rows.at(2));
}

// Each way a flash ends has its own words and status in the record, the
// ones the tool ends with.
TEST_F(CliTest, TheRecordSaysHowEachFlashEnded)
{
    const QString fir = path("f.fir");
    writeFir(fir, 30);
    struct Case
    {
        QStringList simulator;
        int status;
        const char *outcome;
        int sent;
    };
    const Case cases[] = {
        {{"--finish-after", "30"}, 0, "finished, confirmed by the printer", 30},
        {{}, 10, "finished at the end of the file, without confirmation", 30},
        {{"--fault", "download:silence"}, 11, "Error code: #0001", 0},
        {{"--fault", "download:wrong"}, 12, "Error code: #0002", 0},
        {{"--fault", "access:silence"}, 13, "Error code: #0003", 0},
        {{"--fault", "access:wrong"}, 14, "Error code: #0004", 0},
        {{"--refuse-record", "5", "--refuse-times", "3"}, 15, "transfer failure", 5},
        {{"--fault", "record:silence"}, 15, "transfer failure", 0},
        // The line drops after record 5 is answered.
        {{"--drop-after", "5"}, 1, "port or file failure", 6},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString state = path(QStringLiteral("state%1").arg(++n));
        Simulator sim;
        const QString pty = sim.start(path(QStringLiteral("sim%1.log").arg(n)), c.simulator);
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run =
            cli({"flash", fir, "--port", pty, "--speed", "9600"}, {{"XDG_STATE_HOME", state}});
        EXPECT_EQ(run.exitCode, c.status) << c.outcome << qPrintable(run.err);
        QFile log(state + QStringLiteral("/zudezir/updates.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << c.outcome;
        const QString line = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(line.contains(QStringLiteral("\tsent=%1\toutcome=%2\tstatus=%3\t")
                                      .arg(c.sent)
                                      .arg(QLatin1String(c.outcome))
                                      .arg(c.status)))
            << qPrintable(line);
    }
}

// `zudezir-cli history | head -c 200` on a record of 2 GiB (a sparse
// file: one line, then zeros): the tool stops as soon as head has gone,
// instead of reading it all into memory first. A tool that reads on runs
// into the guard.
TEST_F(CliTest, HistoryStopsWhenItsReaderGoes)
{
    const QString state = path("state");
    ASSERT_TRUE(QDir().mkpath(state + QStringLiteral("/zudezir")));
    QFile log(state + QStringLiteral("/zudezir/updates.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("2026-12-12T10:41:07+01:00\tport=-\toutcome=no printer found\n");
    ASSERT_TRUE(log.resize(qint64(2) << 30));
    log.close();

    QProcess shell;
    shell.setProcessEnvironment(
        environment({{"ZUDEZIR_CLI", binary("zudezir-cli")}, {"XDG_STATE_HOME", state}}));
    shell.start(QStringLiteral("bash"),
                {"-c", "\"$ZUDEZIR_CLI\" history | head -c 200; exit ${PIPESTATUS[0]}"});
    ASSERT_TRUE(shell.waitForStarted(GuardMs));
    ASSERT_TRUE(shell.waitForFinished(GuardMs)) << "history went on reading";
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0);
    const QByteArray out = shell.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("2026-12-12T10:41:07+01:00\tport=-\toutcome=no printer found\n"
                               "\\x00\\x00"))
        << out.constData();
}

// The record cannot be written: the update goes on and ends as it would,
// and the tool says once that it was not recorded. Made unwritable for
// root as well: where the log's folder should be, a plain file; or a FIFO
// in place of the log, which must not hold the update.
TEST_F(CliTest, AnUnwritableRecordNeverFailsTheUpdate)
{
    const QString fir = path("f.fir");
    const QByteArray stored = writeFir(fir, 30);
    const QString blockedState = path("state-is-a-file");
    {
        QFile f(blockedState);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString fifoState = path("fifo-state");
    ASSERT_TRUE(QDir().mkpath(fifoState + QStringLiteral("/zudezir")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoState + QStringLiteral("/zudezir/updates.log")), 0600),
              0);
    // A link in the log's place (root with a user's XDG_STATE_HOME): the
    // file behind it stays as it was.
    const QString linkState = path("link-state");
    const QString victim = path("victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root only\n");
    }
    ASSERT_TRUE(QDir().mkpath(linkState + QStringLiteral("/zudezir")));
    ASSERT_TRUE(QFile::link(victim, linkState + QStringLiteral("/zudezir/updates.log")));

    struct Case
    {
        const char *what;
        QList<QPair<QString, QString>> env;
    };
    const Case cases[] = {
        {"state folder a file", {{"XDG_STATE_HOME", blockedState}}},
        {"a FIFO as the log", {{"XDG_STATE_HOME", fifoState}}},
        {"a link as the log", {{"XDG_STATE_HOME", linkState}}},
        // Not at the root of the file system, where HOME would put it.
        {"no HOME", {{"XDG_STATE_HOME", ""}, {"HOME", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString log = path("sim.log");
        Simulator sim;
        const QString pty = sim.start(log, {"--finish-after", "30"});
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600"}, c.env);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        EXPECT_TRUE(run.out.contains(QLatin1String("Finished: the printer confirmed")));
        const QStringList warnings =
            run.err.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("zudezir-cli flash: "));
        ASSERT_EQ(warnings.size(), 1) << qPrintable(run.err);
        EXPECT_TRUE(warnings.at(0).contains(QLatin1String("update record")) &&
                    warnings.at(0).endsWith(QLatin1String("this update is not recorded")))
            << qPrintable(warnings.at(0));
        sim.stop();
        EXPECT_EQ(recordsIn(receivedBytes(log)), stored);
    }
    QFile behind(victim);
    ASSERT_TRUE(behind.open(QIODevice::ReadOnly));
    EXPECT_EQ(behind.readAll(), QByteArray("root only\n"));
}

TEST_F(CliTest, ControlCharactersAreShownNotObeyed)
{
    zudezir::firmware::FirHeaderFields fields;
    fields.name = "Clear\x1b[2Jscreen";
    fields.revision = "bell\x07 and csi \x9b"
                      "31m";
    const QString fir = path("f.fir");
    writeFir(fir, 3, fields);
    const CliRun info = cli({"info", fir});
    EXPECT_EQ(info.exitCode, 0);
    const QStringList lines = info.out.split(u'\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("Firmware Name: Clear\\x1b[2Jscreen"));
    EXPECT_EQ(lines.at(1), QStringLiteral("Firmware Revision: bell\\x07 and csi \\x9b31m"));

    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {"--id", "EVIL\x1b[2J\x1b]0;owned\x07."});
    ASSERT_FALSE(pty.isEmpty());
    const CliRun detect = cli({"detect", "--port", pty, "--speed", "9600"});
    EXPECT_EQ(detect.exitCode, 0) << qPrintable(detect.err);
    EXPECT_EQ(detect.out, QStringLiteral("EVIL\\x1b[2J\\x1b]0;owned\\x07    found on COM 1 at 9600 "
                                         "bauds\n"));

    // The same printer through the search and a flash: every status line.
    const CliRun flash = cli({"flash", fir}, {{"ZUDEZIR_PORTS", pty}});
    for (const QString &out : {flash.out, flash.err})
        EXPECT_FALSE(out.contains(QChar(0x1b)) || out.contains(QChar(0x07)))
            << qPrintable(out.toHtmlEscaped());
    EXPECT_TRUE(flash.out.contains(QLatin1String("EVIL\\x1b[2J"))) << qPrintable(flash.out);

    // A file name that disguises itself ("evil<RLO>exe.p32" shows as
    // "evil2p.exe"), or breaks the line, is shown as it is.
    const QString disguised = path(QStringLiteral("evil") + QChar(0x202e) + QStringLiteral("exe") +
                                   QChar(0x7f) + QChar(0x2028) + QStringLiteral(".p32"));
    const CliRun verify = cli({"verify", disguised});
    EXPECT_NE(verify.exitCode, 0);
    EXPECT_TRUE(verify.err.contains(QLatin1String("evil\\u202eexe\\x7f\\u2028.p32")))
        << qPrintable(verify.err);
    for (const QChar raw : {QChar(0x202e), QChar(0x7f), QChar(0x2028)})
        EXPECT_FALSE(verify.err.contains(raw)) << int(raw.unicode());
}

} // namespace
