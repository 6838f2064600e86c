// zudezir-cli flash end to end: the real tool writes a .fir file into the
// printer simulator on a pseudo-terminal, and the simulator's byte log must
// hold exactly the file's records.
#include "CoreApplication.h"
#include "TapRig.h"
#include "firmware/FirmwareWriter.h"
#include "firmware/Scramble.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

namespace firmware = zudezir::firmware;

// Each stored record is 13 bytes, made from 11 payload bytes. For example, 60 records come from
// 660 payload bytes and take 60 * 13 = 780 bytes in the file, which is the "bytes=780" the CLI
// test expects.
constexpr int RecordSize = 13;
// A guard against a hanging tool, not a measure of speed.
constexpr int GuardMs = 120000;

// The programs lie in ZUDEZIR_BIN, or else in bin beside the tests folder.
QString binDir()
{
    // qEnvironmentVariable returns an empty string both when the variable is unset and when it is
    // set but empty, so either case falls back to the bin folder.
    const QString dir = qEnvironmentVariable("ZUDEZIR_BIN");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1String("/../bin") : dir;
}

QString binary(const char *name)
{
    // Existence is not checked here; SetUp asserts that each tool is present before any test runs
    // it.
    return binDir() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray accessSequence()
{
    // The tests expect these 13 bytes right after "\x1BM" (firmware mode) or after "M" (BIOS
    // monitor) in the 57600 stream. The 13 matches RecordSize, and the tests skip it by that
    // constant.
    static const unsigned char bytes[] = {94, 145, 39, 196, 11, 232, 115,
                                          58, 214, 24, 175, 98, 157};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// One log entry: the line settings as text, and the bytes logged at them.
struct LogLine
{
    QString settings; // "57600,N,8,1 hs=0"
    QByteArray bytes;
};

// The simulator's log: "57600,N,8,1 hs=0: 1B 4D ..." one line per run of
// bytes at the same line settings.
QList<LogLine> readLog(const QString &path)
{
    QList<LogLine> lines;
    QFile f(path);
    // A missing or unreadable log gives an empty list. The corrupt-file test reads that as "the
    // printer received nothing".
    if (!f.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray &text : f.readAll().split('\n')) {
        const qsizetype colon = text.indexOf(':');
        // Lines without a colon are skipped, including the empty piece after the final newline.
        if (colon < 0) continue;
        LogLine line{QString::fromLatin1(text.left(colon)), {}};
        // simplified() collapses the spacing, and the isEmpty check drops the single empty token
        // left by a line with nothing after its colon. toInt with a null ok pointer turns a bad
        // hex token into 0.
        for (const QByteArray &hex : text.mid(colon + 1).simplified().split(' '))
            if (!hex.isEmpty()) line.bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
        lines << line;
    }
    return lines;
}

QByteArray bytesAt57600(const QList<LogLine> &log)
{
    QByteArray all;
    // Joins every 57600 run in log order, even when the simulator split the download over several
    // lines. The 9600 BIOS-entry runs are dropped. The trailing comma keeps other speeds that
    // begin with "57600" from matching.
    for (const LogLine &l : log)
        if (l.settings.startsWith(QLatin1String("57600,"))) all += l.bytes;
    return all;
}

class FlashCliTest : public ::testing::Test
{
protected:
    // Runs once per suite, so QCoreApplication::applicationDirPath in binDir has an application
    // instance to read.
    static void SetUpTestSuite() { zudezir::testing::coreApplication(); }

    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body, so a missing build shows as one clear
        // failure instead of a confusing flash result.
        ASSERT_TRUE(m_dir.isValid());
        for (const char *tool : {"zudezir-cli", "zudezir-printer-sim"})
            ASSERT_TRUE(QFile::exists(binary(tool))) << "not built: " << tool;
        ASSERT_TRUE(QFile::exists(zudezir::testing::lineTapLibrary(binDir())));
    }

    void TearDown() override
    {
        // Covers tests that stopped at an ASSERT before calling stopSimulator. m_sim is null if no
        // simulator was started.
        if (m_sim && m_sim->state() != QProcess::NotRunning) {
            m_sim->terminate();
            m_sim->waitForFinished(GuardMs);
        }
    }

    // A .fir file with `records` records; returns the records alone.
    QByteArray writeFir(const QString &path, int records)
    {
        QByteArray header;
        firmware::FirHeaderFields fields;
        fields.name = "End to end";
        // buildFirHeader reports problems as a returned string; an empty string means the header
        // was built.
        EXPECT_TRUE(firmware::buildFirHeader(fields, &header).isEmpty());
        QByteArray payload;
        // A fixed payload pattern, so a file's records are the same on every run.
        for (int i = 0; i < records * 11; ++i)
            payload.append(static_cast<char>((i * 31 + 5) & 0xFF));
        const QByteArray stored = firmware::scrambledRecords(payload);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The three extra bytes do not make a whole record. Because the returned value holds
        // neither header nor trailer, a test's exact comparison also proves that neither was sent.
        f.write(header + stored + QByteArray("\x01\x02\x03", 3)); // a trailing piece
        return stored;
    }

    // Starts the simulator; returns its pseudo-terminal.
    QString startSimulator(const QStringList &options)
    {
        // Replacing m_sim destroys the previous QProcess. The loop in the BIOS-monitor test calls
        // stopSimulator first, so the earlier simulator has already ended.
        m_sim = std::make_unique<QProcess>();
        // stderr stays out of stdout, whose first line must be exactly the pseudo-terminal path.
        m_sim->setProcessChannelMode(QProcess::SeparateChannels);
        m_sim->start(binary("zudezir-printer-sim"),
                     QStringList{"--log", logPath(), "--tap", tapPath()} + options);
        if (!m_sim->waitForStarted(GuardMs)) return {};
        // Waits until a full line is available. If the simulator exits or the guard runs out,
        // readLine gives nothing, the result is empty, and each caller asserts it is not empty.
        while (!m_sim->canReadLine() && m_sim->waitForReadyRead(GuardMs)) {
        }
        return QString::fromLocal8Bit(m_sim->readLine()).trimmed();
    }

    // Ends the simulator (it may have ended itself) so that its log is complete.
    QList<LogLine> stopSimulator()
    {
        // Dereferences m_sim, so a test must call startSimulator first.
        if (m_sim->state() != QProcess::NotRunning) {
            m_sim->terminate();
            m_sim->waitForFinished(GuardMs);
        }
        return readLog(logPath());
    }

    struct Run
    {
        int exitCode = -1;
        bool finished = false;
        QString out;
        QString err;
    };
    Run flash(const QStringList &args, const QString &ports)
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sets the port map the tool searches. The --port-alone case passes an empty string, so
        // only the given port can be found.
        env.insert(QStringLiteral("ZUDEZIR_PORTS"), ports);
        zudezir::testing::addLineTap(env, binDir(), tapPath());
        cli.setProcessEnvironment(env);
        cli.start(binary("zudezir-cli"), QStringList{QStringLiteral("flash")} + args);
        Run run;
        // Both waits share the same guard. A tool that does not start also counts as not finished.
        run.finished = cli.waitForStarted(GuardMs) && cli.waitForFinished(GuardMs);
        if (!run.finished) {
            // Killing the hung tool and reaping it lets the output still be read and keeps the
            // process from outliving the test.
            cli.kill();
            cli.waitForFinished();
        }
        run.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        run.out = QString::fromLocal8Bit(cli.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(cli.readAllStandardError());
        return run;
    }

    // Every path lies in the temporary folder, which goes away with the fixture.
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    QString logPath() const { return path("sim.log"); }
    QString tapPath() const { return path("tap"); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_sim;
};

TEST_F(FlashCliTest, FlashesAFirFileIntoThePrinterByteForByte)
{
    const QString file = path("firmware.fir");
    const QByteArray records = writeFir(file, 60);
    // The simulator is told to finish after 60 records, the file's full count.
    const QString pty = startSimulator({"--finish-after", "60"});
    ASSERT_FALSE(pty.isEmpty());

    // --speed skips the speed search, so the BIOS entry must go out at 9600.
    const Run run = flash({file, "--port", pty, "--speed", "9600"}, pty);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.out.contains(QLatin1String("records=60 bytes=780 seconds=")))
        << qPrintable(run.out);

    const QList<LogLine> log = stopSimulator();
    bool biosEntry = false;
    // Looks for any 9600 run ending in the three BIOS-entry bytes; their order among the runs is
    // not checked.
    for (const LogLine &l : log)
        biosEntry = biosEntry || (l.settings.startsWith(QLatin1String("9600,")) &&
                                  l.bytes.endsWith(QByteArray("\x1D\x42\x86")));
    EXPECT_TRUE(biosEntry) << "the BIOS entry goes out at the detected speed";
    const QByteArray download = bytesAt57600(log);
    EXPECT_TRUE(download.startsWith(QByteArray("\x1BM") + accessSequence()));
    // Skips the 2 bytes "\x1BM" and the 13-byte access sequence. What remains must equal the
    // records exactly: no retry, header or trailing piece.
    EXPECT_EQ(download.mid(2 + RecordSize), records);
}

TEST_F(FlashCliTest, LinkDroppedMidTransferEndsWithAPlainMessage)
{
    const QString file = path("firmware.fir");
    writeFir(file, 60);
    // The simulator drops the line after 5 records, so the transfer stops partway.
    const QString pty = startSimulator({"--drop-after", "5"});
    ASSERT_FALSE(pty.isEmpty());

    const Run run = flash({file, "--port", pty, "--speed", "9600"}, pty);
    ASSERT_TRUE(run.finished) << "the tool must not hang on a dead line";
    // Either of two exit codes is accepted for a dropped line.
    EXPECT_TRUE(run.exitCode == 15 || run.exitCode == 1) << run.exitCode;
    EXPECT_FALSE(run.err.trimmed().isEmpty());
    EXPECT_FALSE(run.out.contains(QLatin1String("Finished")));
}

// Found by the search over the port map, and by the search on the one port
// given without a speed.
TEST_F(FlashCliTest, PrinterAlreadyInItsBiosMonitorIsFoundAndFlashed)
{
    const QString file = path("firmware.fir");
    const QByteArray records = writeFir(file, 30);
    // Each pass starts its own simulator and stops it before the next. An ASSERT inside the loop
    // ends the whole test, not just the pass.
    for (const bool onePort : {false, true}) {
        SCOPED_TRACE(onePort ? "--port alone" : "every port");
        const QString pty = startSimulator({"--bios", "--finish-after", "30"});
        ASSERT_FALSE(pty.isEmpty());

        // With --port and no --speed, the port map is left empty, so the tool has to probe the one
        // port itself.
        const Run run = onePort ? flash({file, "--port", pty}, QString()) : flash({file}, pty);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);

        const QList<LogLine> log = stopSimulator();
        const QByteArray download = bytesAt57600(log);
        const qsizetype at = download.indexOf(QByteArray("M") + accessSequence());
        // Requiring at > 0 also makes at - 1 a valid index for the check below.
        ASSERT_GT(at, 0);
        EXPECT_NE(download.at(at - 1), '\x1B') << "no ESC before M in the BIOS monitor";
        // Skips "M" (1 byte) and the 13-byte access sequence.
        EXPECT_EQ(download.mid(at + 1 + RecordSize), records);
        for (const LogLine &l : log)
            EXPECT_FALSE(l.bytes.contains(QByteArray("\x1D\x42\x86"))) << "no BIOS entry";
    }
}

// A damaged file never reaches the printer: not even the detection runs.
TEST_F(FlashCliTest, CorruptFileIsRefusedBeforeAnythingIsSent)
{
    const QString file = path("damaged.fir");
    writeFir(file, 20);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray content = f.readAll();
        // Flips bit 0x10 in the first byte of the zero-based record 15 of 20. From the end: 3
        // trailer bytes, then the last 5 records (15 to 19) at 13 bytes each.
        content[content.size() - 3 - 5 * RecordSize] ^= 0x10; // a byte of record 15
        // The content has the same length, so writing from offset 0 changes the file in place
        // without changing its size.
        f.seek(0);
        f.write(content);
    }
    const QString pty = startSimulator({});
    ASSERT_FALSE(pty.isEmpty());

    const Run run = flash({file, "--port", pty, "--speed", "9600"}, pty);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains(QLatin1String("record 15"))) << qPrintable(run.err);
    // No log lines means the simulator received no bytes at all.
    EXPECT_TRUE(stopSimulator().isEmpty()) << "the printer received nothing";
}

// ---------------------------------------------------------------------------
// The firmware file changed after the tool checked it, by the simulator at an
// exact point of the dialogue (during the search, at the download request,
// or before it answers record 100). Whatever the change, only checked records
// reach the printer, in their order, and the tool says "Finished" only
// after every one of them.

struct FileChange
{
    const char *name;
    const char *at;  // --alter-at
    const char *how; // "overwrite", "rename" or "delete"
    // Maps the checked bytes to what the simulator puts in the file's place. For "delete" the
    // result is written to source.p32 but is not passed on.
    std::function<QByteArray(const QByteArray &)> becomes;
    int exitCode;
    // How far the printer got; the test's switch checks each case its own way.
    enum { NothingSent, NoRecordSent, SomeRecordsSent, AllRecordsSent } sent;
};

// Lets gtest print a parameter by its name; the struct's std::function member has no readable
// bytes to show.
void PrintTo(const FileChange &change, std::ostream *os)
{
    *os << change.name;
}

class ChangedFileCli : public FlashCliTest, public ::testing::WithParamInterface<FileChange>
{
};

// More records than one 64 KiB block of the check, so that the transfer
// reads the file again once it has started.
constexpr int ManyRecords = 6000;

// Seed 1 gives the checked file, and seeds 2 and 3 give other valid records. 6000 records are
// 78000 bytes, more than the 65536 of one check block.
QByteArray validRecords(int count, int seed)
{
    QByteArray payload;
    for (int i = 0; i < count * 11; ++i)
        payload.append(static_cast<char>((i * 31 + seed * 7) & 0xFF));
    return firmware::scrambledRecords(payload);
}

QByteArray flippedInRecord(QByteArray file, int record)
{
    // Flips bit 0x20 at byte 5 of the given record. The file is taken by value, so the caller's
    // copy stays unchanged.
    file[record * RecordSize + 5] = char(file[record * RecordSize + 5] ^ 0x20);
    return file;
}

TEST_P(ChangedFileCli, OnlyCheckedRecordsReachThePrinter)
{
    const FileChange &change = GetParam();
    const QString file = path("firmware.p32");
    // A .p32 path has no header, so the file holds only records.
    const QByteArray checked = validRecords(ManyRecords, 1);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(checked);
        QFile source(path("source.p32"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        // The replacement content is ready on disk before the simulator starts, for it to use at
        // the chosen point.
        source.write(change.becomes(checked));
    }
    // Gives "delete" alone, or "overwrite:" or "rename:" followed by the source path.
    const QString how =
        QLatin1String(change.how) + (QLatin1String(change.how) == QLatin1String("delete")
                                         ? QString()
                                         : QLatin1Char(':') + path("source.p32"));
    const QString pty = startSimulator(
        {"--alter-at", QLatin1String(change.at), "--alter", how, "--alter-file", file});
    ASSERT_FALSE(pty.isEmpty());

    const Run run = flash({file, "--port", pty, "--speed", "9600"}, pty);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, change.exitCode) << qPrintable(run.out + run.err);

    const QList<LogLine> log = stopSimulator();
    QByteArray all;
    for (const LogLine &l : log)
        all += l.bytes;
    const QByteArray download = bytesAt57600(log);
    // Skips "\x1BM" and the access sequence; this is empty if the download never began.
    const QByteArray sent = download.mid(2 + RecordSize);
    // Only a prefix of the checked records may have gone out. An empty send passes this check.
    EXPECT_TRUE(checked.startsWith(sent)) << "a record that was not checked went out";
    const bool finished = run.out.contains(QLatin1String("Finished"));
    // "Finished" must appear when, and only when, every checked record went out.
    EXPECT_EQ(finished, sent == checked) << "a finish without every checked record";

    const QString reason = QStringLiteral("the file changed after it was checked: choose it again");
    switch (change.sent) {
    case FileChange::NothingSent:
        // Searches every run, not only the 57600 ones, so the BIOS entry at 9600 would also be
        // caught.
        EXPECT_FALSE(all.contains(QByteArray("\x1D\x42\x86"))) << "the printer was touched";
        EXPECT_TRUE(download.isEmpty());
        EXPECT_TRUE(run.err.contains(QLatin1String("No record was sent"))) << qPrintable(run.err);
        break;
    case FileChange::NoRecordSent:
        // Access was requested, but the record part stayed empty.
        EXPECT_TRUE(download.startsWith(QByteArray("\x1BM") + accessSequence()));
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_TRUE(run.err.contains(reason)) << qPrintable(run.err);
        break;
    case FileChange::SomeRecordsSent:
        // The change happens at record 100, so more than 100 records (1300 bytes) must already
        // have gone out, but not all of them.
        EXPECT_GT(sent.size(), 100 * RecordSize);
        EXPECT_LT(sent.size(), checked.size());
        EXPECT_TRUE(run.err.contains(reason)) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QLatin1String("incomplete"))) << qPrintable(run.err);
        break;
    case FileChange::AllRecordsSent:
        EXPECT_EQ(sent, checked);
        break;
    }
}

// The test names come from FileChange::name, which holds only letters, as gtest needs. Shortening
// keeps 2000 records (26000 bytes); lengthening adds 10 records.
INSTANTIATE_TEST_SUITE_P(
    Flash, ChangedFileCli,
    ::testing::Values(
        FileChange{"ShortenedDuringTheSearch", "identify", "overwrite",
                   [](const QByteArray &f) { return f.left(2000 * RecordSize); }, 1,
                   FileChange::NothingSent},
        FileChange{"LengthenedDuringTheSearch", "identify", "overwrite",
                   [](const QByteArray &f) { return f + validRecords(10, 2); }, 1,
                   FileChange::NothingSent},
        FileChange{"ByteFlippedEarlyDuringTheSearch", "identify", "overwrite",
                   [](const QByteArray &f) { return flippedInRecord(f, 0); }, 1,
                   FileChange::NothingSent},
        FileChange{"ByteFlippedInTheMiddleDuringTheSearch", "identify", "overwrite",
                   [](const QByteArray &f) { return flippedInRecord(f, ManyRecords / 2); }, 1,
                   FileChange::NothingSent},
        FileChange{"ReplacedByRenameDuringTheSearch", "identify", "rename",
                   [](const QByteArray &) { return validRecords(ManyRecords, 3); }, 1,
                   FileChange::NothingSent},
        FileChange{"DeletedDuringTheSearch", "identify", "delete",
                   [](const QByteArray &f) { return f; }, 1, FileChange::NothingSent},
        // The download request comes after the BIOS entry, once the port is
        // at 57600: the whole file has been compared, no record has gone out.
        FileChange{"RewrittenInPlaceAtTheDownloadRequest", "download", "overwrite",
                   [](const QByteArray &) { return validRecords(ManyRecords, 3); }, 1,
                   FileChange::NoRecordSent},
        FileChange{"ShortenedDuringTheTransfer", "record:100", "overwrite",
                   [](const QByteArray &f) { return f.left(2000 * RecordSize); }, 15,
                   FileChange::SomeRecordsSent},
        FileChange{"ByteFlippedLateDuringTheTransfer", "record:100", "overwrite",
                   [](const QByteArray &f) { return flippedInRecord(f, ManyRecords - 1); }, 15,
                   FileChange::SomeRecordsSent},
        FileChange{"RewrittenInPlaceDuringTheTransfer", "record:100", "overwrite",
                   [](const QByteArray &) { return validRecords(ManyRecords, 3); }, 15,
                   FileChange::SomeRecordsSent},
        // The name now stands for another file; the tool reads on in the
        // file it opened, which holds the checked bytes.
        FileChange{"ReplacedByRenameDuringTheTransfer", "record:100", "rename",
                   [](const QByteArray &) { return validRecords(ManyRecords, 3); }, 10,
                   FileChange::AllRecordsSent}),
    [](const ::testing::TestParamInfo<FileChange> &p) { return std::string(p.param.name); });

} // namespace
