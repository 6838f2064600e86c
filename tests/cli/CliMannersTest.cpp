// zudezir-cli's manners, as one table: what each mistake and each request
// for help prints, where, and the exit status.
#include "CliRig.h"
#include "LockedPty.h"

#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace clirig;

using zudezir::testing::LockedPty;

QString lit(const QString &text)
{
    return QRegularExpression::escape(text);
}

TEST_F(CliTest, MessagesStatusesAndHelp)
{
    const QString fir = path("good.fir");
    writeFir(fir, 20);
    // The same bytes under an upper-case name: read without header, its
    // header lines are taken for records and fail.
    const QString upper = path("GOOD.FIR");
    ASSERT_TRUE(QFile::copy(fir, upper));
    const QString missing = path("missing.fir");
    const QString ttyLink = path("tty-link");
    ASSERT_EQ(::symlink("/dev/tty", ttyLink.toLocal8Bit().constData()), 0);
    LockedPty locked;
    ASSERT_FALSE(locked.device.isEmpty());

    struct Case
    {
        QStringList args;
        QString ports; // ZUDEZIR_PORTS
        int exitCode;
        QString out; // a pattern stdout must match; empty: stdout stays empty
        QString err; // a pattern stderr must match; empty: stderr stays empty
    };
    const QString usageOf = QStringLiteral("Usage: zudezir-cli %1");
    const QString none = QString();
    QList<Case> cases = {
        {{}, none, 1, {}, "^zudezir-cli: no command given\nUsage: zudezir-cli COMMAND"},
        {{"--help"}, none, 0, "^Usage: zudezir-cli COMMAND", {}},
        {{"--version"}, none, 0, "^zudezir-cli [0-9]+(\\.[0-9]+)+\n$", {}},
        {{"bogus"}, none, 1, {}, "^zudezir-cli: unknown command \"bogus\"\nUsage: zudezir-cli"},
        {{"ports", "junk"}, none, 1, {}, "^zudezir-cli ports: unknown argument \"junk\"\nUsage:"},
        {{"ports", "--all", "--all"},
         none,
         1,
         {},
         "^zudezir-cli ports: unknown argument \"--all\"\nUsage:"},
        {{"doctor", "junk"}, none, 1, {}, "^zudezir-cli doctor: unknown argument \"junk\"\nUsage:"},
        {{"history", "junk"}, none, 1, {}, "^zudezir-cli history: unknown argument \"junk\""},
        {{"verify"}, none, 1, {}, "^zudezir-cli verify: no file given\nUsage:"},
        {{"verify", fir, fir}, none, 1, {}, "^zudezir-cli verify: one file only\nUsage:"},
        {{"info", "--bogus"}, none, 1, {}, "^zudezir-cli info: unknown argument \"--bogus\""},
        {{"verify", missing},
         none,
         3,
         {},
         "^zudezir-cli verify: " + lit(missing) + ": cannot open: "},
        {{"info", missing}, none, 3, {}, "^zudezir-cli info: " + lit(missing) + ": cannot open: "},
        {{"verify", upper},
         none,
         3,
         "^FAILED: record 0 fails",
         "^zudezir-cli verify: " + lit(upper) +
             ": the header of a .fir file is recognised only with the lower-case extension"},
        {{"flash", upper},
         none,
         3,
         {},
         "^zudezir-cli flash: " + lit(upper) + ": record 0 fails its checksum.*\n" +
             "zudezir-cli flash: " + lit(upper) + ": the header of a .fir file is recognised"},
        {{"flash", missing}, "", 3, {}, "^zudezir-cli flash: " + lit(missing) + ": cannot open: "},
        {{"flash"}, none, 1, {}, "^zudezir-cli flash: no firmware file given\nUsage:"},
        {{"flash", fir, "--bogus"}, none, 1, {}, "^zudezir-cli flash: unknown option \"--bogus\""},
        // The arguments are checked before the file: a missing file would
        // end with 3.
        {{"flash", missing, "--port", "COM7", "--speed", "9600"},
         none,
         1,
         {},
         "^zudezir-cli flash: unknown port \"COM7\" \\(use COM1 to COM6 or a device path\\)\n"
         "Usage: zudezir-cli flash"},
        {{"flash", missing, "--port", "COM1", "--handshake", "xonxoff"},
         none,
         1,
         {},
         "^zudezir-cli flash: --handshake needs --speed\nUsage:"},
        {{"flash", missing, "--port", "COM1", "--speed", "9601"},
         none,
         1,
         {},
         "^zudezir-cli flash: unknown speed \"9601\""},
        {{"flash", missing, "--port", "/dev/zudezir-none", "--speed", "9600"},
         none,
         1,
         {},
         "^zudezir-cli flash: COM1 \\(/dev/zudezir-none\\): This port does not exist\n$"},
        {{"detect", "--port", "COM2", "--speed", "9600"},
         "/dev/zudezir-a,/dev/zudezir-b",
         1,
         {},
         "^zudezir-cli detect: COM2 \\(/dev/zudezir-b\\): This port does not exist\n$"},
        {{"detect", "--port", "COM3", "--speed", "9600"},
         "/dev/zudezir-a",
         1,
         {},
         "^zudezir-cli detect: COM3 \\(not mapped\\): This port does not exist\n$"},
        {{"detect", "--speed", "9600"},
         none,
         1,
         {},
         "^zudezir-cli detect: --speed and --handshake need --port\nUsage: zudezir-cli detect"},
        {{"detect", "--port", "COM1", "--speed", "9600", "--handshake", "rts"},
         none,
         1,
         {},
         "^zudezir-cli detect: unknown handshake \"rts\""},
        // Terminals and consoles are never taken for a printer's port.
        {{"detect", "--port", ttyLink, "--speed", "9600"},
         none,
         1,
         {},
         "^zudezir-cli detect: COM1 \\(" + lit(ttyLink) +
             "\\): a console or terminal of this machine, not a printer's port\n$"},
        // The search passes a console by and says so; the rest is searched.
        {{"detect"},
         ",/dev/tty",
         2,
         "\nNo printer found\n$",
         "^zudezir-cli detect: COM2 \\(/dev/tty\\): system console, not used\n$"},
        // A search that could not use a port does not say "none found":
        // the printer may be on that port.
        {{"detect"},
         locked.device,
         1,
         "\nNo printer found; COM1 could not be used\n$",
         "^zudezir-cli detect: COM1 \\(" + lit(locked.device) + "\\): "},
        {{"flash", fir},
         locked.device,
         1,
         "^" + lit(fir) + ": 20 records verified\n",
         "^zudezir-cli flash: COM1 \\(" + lit(locked.device) + "\\): "},
        {{"detect"}, "", 2, "^Trying to wake-up the printer\nNo printer found\n$", {}},
        {{"flash", fir}, "", 2, "\nNo printer found\n$", {}},
    };
    // Consoles by what they are, not by their names: a virtual console made
    // elsewhere (a slip of "/dev/ttyS1") and the multiplexer's other node.
    QStringList consoles = {"/dev/tty", "/dev/console", "/dev/ptmx"};
    if (QFileInfo::exists("/dev/pts/ptmx")) consoles << "/dev/pts/ptmx";
    if (::geteuid() == 0) {
        const QString vc = path("tty7");
        ASSERT_EQ(::mknod(vc.toLocal8Bit().constData(), S_IFCHR | 0600, makedev(4, 7)), 0);
        consoles << vc;
        cases.append(
            {{"detect"},
             vc,
             2,
             "\nNo printer found\n$",
             "^zudezir-cli detect: COM1 \\(" + lit(vc) + "\\): system console, not used\n$"});
    }
    for (const QString &device : consoles)
        cases.append({{"detect", "--port", device, "--speed", "9600"},
                      none,
                      1,
                      {},
                      "^zudezir-cli detect: COM1 \\(" + lit(device) +
                          "\\): a console or terminal of this machine, not a printer's port\n$"});
    for (const char *command : {"ports", "detect", "verify", "info", "flash", "history", "doctor"})
        cases.append({{command, "--help"}, none, 0, "^" + usageOf.arg(command), {}});

    for (const Case &c : cases) {
        const CliRun run = cli(c.args, {{"ZUDEZIR_PORTS", c.ports}});
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << qPrintable(run.err);
        if (c.out.isEmpty())
            EXPECT_EQ(run.out, QString()) << what;
        else
            EXPECT_TRUE(QRegularExpression(c.out).match(run.out).hasMatch()) << what << ": stdout\n"
                                                                             << qPrintable(run.out);
        if (c.err.isEmpty())
            EXPECT_EQ(run.err, QString()) << what;
        else
            EXPECT_TRUE(QRegularExpression(c.err).match(run.err).hasMatch()) << what << ": stderr\n"
                                                                             << qPrintable(run.err);
    }
}

// Error codes keep their texts and say what they mean and what to try.
TEST_F(CliTest, ErrorCodesAreExplained)
{
    struct Case
    {
        const char *fault;
        int exitCode;
        const char *code;
        const char *advice;
    };
    const Case cases[] = {
        {"download:silence", 11, "Error code: #0001", "no answer to the download request"},
        {"download:wrong", 12, "Error code: #0002 + A", "did not enter its BIOS monitor"},
        {"access:silence", 13, "Error code: #0003", "no answer to the access sequence"},
        {"access:wrong", 14, "Error code: #0004", "access refused"},
    };
    const QString fir = path("f.fir");
    writeFir(fir, 5);
    for (const Case &c : cases) {
        Simulator sim;
        const QString pty = sim.start(path("sim.log"), {"--fault", c.fault});
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.fault << "\n" << qPrintable(run.err);
        const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << c.fault << "\n" << qPrintable(run.err);
        EXPECT_EQ(lines.at(0), QStringLiteral("zudezir-cli flash: COM1 (%1): %2").arg(pty, c.code));
        EXPECT_TRUE(lines.at(1).startsWith(QLatin1String("zudezir-cli flash: ")) &&
                    lines.at(1).contains(QLatin1String(c.advice)))
            << qPrintable(lines.at(1));
        EXPECT_TRUE(lines.at(1).contains(QLatin1String("again")) ||
                    lines.at(1).contains(QLatin1String("once more")))
            << "says what to try: " << qPrintable(lines.at(1));
    }
}

// A transfer that fails says what happened on the line: a line that drops
// is a port failure, named like every other; a printer that stays silent
// did not answer, one that answers 1 refused.
TEST_F(CliTest, TransferFailuresSayWhatThePrinterDid)
{
    struct Case
    {
        QStringList simulator;
        int exitCode;
        QString first; // after "zudezir-cli flash: COM1 (pty): "
    };
    const Case cases[] = {
        {{"--drop-after", "5"}, 1, QStringLiteral("reading: %1 stopped working")},
        {{"--fault", "record:silence"},
         15,
         QStringLiteral("Transfer failure: the printer did not answer a record three times")},
        {{"--refuse-record", "3", "--refuse-times", "3"},
         15,
         QStringLiteral("Transfer failure: a record was refused three times")},
    };
    const QString fir = path("f.fir");
    writeFir(fir, 20);
    for (const Case &c : cases) {
        Simulator sim;
        const QString pty = sim.start(path("sim.log"), c.simulator);
        ASSERT_FALSE(pty.isEmpty());
        const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600"});
        const QString what = c.simulator.join(u' ');
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(what) << "\n" << qPrintable(run.err);
        QStringList errors;
        for (const QString &line : run.err.split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("zudezir-cli flash: "))) errors << line;
        ASSERT_FALSE(errors.isEmpty()) << qPrintable(what);
        EXPECT_TRUE(errors.at(0).startsWith(
            QStringLiteral("zudezir-cli flash: COM1 (%1): %2").arg(pty, c.first.arg(pty))))
            << qPrintable(errors.at(0));
        if (run.exitCode != 15) continue;
        // As the advice says: the next search finds the printer in its BIOS
        // monitor, the first time, although the monitor was left in the
        // middle of the download.
        const CliRun again = cli({"detect"}, {{"ZUDEZIR_PORTS", pty}});
        EXPECT_EQ(again.exitCode, 0) << qPrintable(again.out + again.err);
        EXPECT_TRUE(again.out.contains(QLatin1String("Entering in BIOS monitor.")))
            << qPrintable(again.out);
    }
}

// A flash that ends at the end of the file, without the printer's
// confirmation, leaves the BIOS monitor in its download; the next search
// still finds it, the first time.
TEST_F(CliTest, AfterAnUnconfirmedFinishTheFirstSearchFindsTheMonitor)
{
    const QString fir = path("f.fir");
    writeFir(fir, 10);
    Simulator sim;
    const QString pty = sim.start(path("sim.log"), {});
    ASSERT_FALSE(pty.isEmpty());
    const CliRun run = cli({"flash", fir, "--port", pty, "--speed", "9600"});
    ASSERT_EQ(run.exitCode, 10) << qPrintable(run.err);
    const CliRun again = cli({"detect"}, {{"ZUDEZIR_PORTS", pty}});
    EXPECT_EQ(again.exitCode, 0) << qPrintable(again.out + again.err);
    EXPECT_TRUE(again.out.contains(QLatin1String("Entering in BIOS monitor.")))
        << qPrintable(again.out);
}

} // namespace
