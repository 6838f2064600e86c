/*
 * Tests the simulator's command-line parsing. parseFault turns one colon-separated fault spelling
 * into a Fault. parseArguments fills a SimSettings with the printer model, the fault list, a file
 * alteration and host-side options. Both return an empty QString on success and a message on
 * failure, and the tests check that a failed parse leaves its output as it was. Table-driven cases
 * run in loops under SCOPED_TRACE, so a failing entry names its own input.
 */
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

using namespace zudezir::sim;

namespace {

// One accepted fault spelling and the fields parseFault must produce from it. Where the spelling
// leaves them out, the table expects -1 for record and times and 400 for lateMs.
struct FaultCase
{
    const char *text;
    Step step;
    FaultKind kind;
    int record;
    int lateMs;
    int times;
};

TEST(SimOptions, FaultSpellings)
{
    // Both positional and key=value forms are covered. A bare third number is a record number on
    // record steps but milliseconds for late on download, and record:late:2:800 takes the record,
    // then the milliseconds. Step and kind names match regardless of case, as Identify:Wrong-Byte
    // shows, and both short and long kind names are accepted (wrong, extra, extra-bytes).
    const FaultCase cases[] = {
        {"record:silence:5", Step::Record, FaultKind::Silence, 5, 400, -1},
        {"record:silence", Step::Record, FaultKind::Silence, -1, 400, -1},
        {"download:late:400", Step::DownloadRequest, FaultKind::Late, -1, 400, -1},
        {"download:late:1200", Step::DownloadRequest, FaultKind::Late, -1, 1200, -1},
        {"record:late:2:800", Step::Record, FaultKind::Late, 2, 800, -1},
        {"record:late:ms=900:record=3", Step::Record, FaultKind::Late, 3, 900, -1},
        {"access:wrong:times=2", Step::Access, FaultKind::WrongByte, -1, 400, 2},
        {"bios-contact:extra", Step::BiosContact, FaultKind::ExtraBytes, -1, 400, -1},
        {"entry:drop-link", Step::BiosEntry, FaultKind::DropLink, -1, 400, -1},
        {"Identify:Wrong-Byte", Step::Identify, FaultKind::WrongByte, -1, 400, -1},
        {"wake:extra-bytes", Step::Wake, FaultKind::ExtraBytes, -1, 400, -1},
        {"presence:silence:times=1", Step::Presence, FaultKind::Silence, -1, 400, 1},
        {"config:late", Step::Config, FaultKind::Late, -1, 400, -1},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.text);
        Fault f;
        // An empty QString means success; any text is the error message.
        EXPECT_EQ(parseFault(QString::fromLatin1(c.text), f), QString());
        EXPECT_EQ(f.step, c.step);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.record, c.record);
        EXPECT_EQ(f.lateMs, c.lateMs);
        EXPECT_EQ(f.times, c.times);
    }
}

TEST(SimOptions, BadFaultsRejected)
{
    // Each entry breaks one rule: an unknown name, a negative record or times=0, trailing junk,
    // too many fields, a number on a step that takes none, or a key with no value.
    const char *bad[] = {
        "record",             // no kind
        "printer:silence",    // unknown step
        "record:mumble",      // unknown kind
        "download:silence:3", // a number with nothing to mean
        "record:silence:-1",
        "record:silence:5x",
        "record:silence:5:6",
        "access:late:1:2",
        "access:wrong:times=0",
        "access:wrong:record=1", // only records have numbers
        "download:late:ms=",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        Fault f;
        // No entry in the table would set this value, so the check below catches any write made
        // before the error was found.
        f.lateMs = 123;
        EXPECT_FALSE(parseFault(QString::fromLatin1(text), f).isEmpty());
        EXPECT_EQ(f.lateMs, 123); // untouched on failure
    }
}

TEST(SimOptions, FullCommandLine)
{
    SimSettings s;
    // Mixes the --opt value and --opt=value forms, repeats --fault so the faults append in order,
    // and gives --config in hex.
    const QStringList args = {"--speed",
                              "28800",
                              "--id=ACME X",
                              "--config",
                              "0x83",
                              "--bios",
                              "--finish-after",
                              "40",
                              "--refuse-record",
                              "3",
                              "--refuse-times",
                              "2",
                              "--drop-after=7",
                              "--fault",
                              "record:silence:5",
                              "--fault",
                              "download:late:600",
                              "--pace",
                              "--log",
                              "/tmp/x.log",
                              "--link",
                              "/tmp/ttyPRN",
                              "--tap=/tmp/tap.sock",
                              "--adapter-latency",
                              "16"};
    ASSERT_EQ(parseArguments(args, s), QString());
    EXPECT_EQ(s.model.speed, 28800);
    EXPECT_EQ(s.model.id, "ACME X");
    EXPECT_EQ(s.model.config, 0x83);
    EXPECT_TRUE(s.model.bios);
    EXPECT_EQ(s.model.finishAfter, 40);
    EXPECT_EQ(s.model.refuseRecord, 3);
    EXPECT_EQ(s.model.refuseTimes, 2);
    EXPECT_EQ(s.model.dropAfterRecord, 7);
    ASSERT_EQ(s.model.faults.size(), 2);
    EXPECT_EQ(s.model.faults[0].record, 5);
    EXPECT_EQ(s.model.faults[1].step, Step::DownloadRequest);
    EXPECT_EQ(s.model.faults[1].lateMs, 600);
    EXPECT_TRUE(s.pace);
    EXPECT_EQ(s.logPath, "/tmp/x.log");
    EXPECT_EQ(s.linkPath, "/tmp/ttyPRN");
    EXPECT_EQ(s.tapPath, "/tmp/tap.sock");
    EXPECT_EQ(s.adapterLatencyMs, 16);
    EXPECT_FALSE(s.help);
}

// A file change for a test: when, how and which file.
TEST(SimOptions, FileAlterations)
{
    SimSettings s;
    // The source keeps its own colon, so only the first colon separates how from source.
    ASSERT_EQ(parseArguments({"--alter", "overwrite:/tmp/a:b", "--alter-at", "record:100",
                              "--alter-file", "/tmp/fw.p32"},
                             s),
              QString());
    EXPECT_EQ(s.alteration.how, FileAlteration::How::Overwrite);
    EXPECT_EQ(s.alteration.source, "/tmp/a:b");
    EXPECT_EQ(s.alteration.target, "/tmp/fw.p32");
    // record:100 is due at record 100 only: not at 99, and not at another step with the same
    // number.
    EXPECT_TRUE(s.alteration.dueAt(Step::Record, 100));
    EXPECT_FALSE(s.alteration.dueAt(Step::Record, 99));
    EXPECT_FALSE(s.alteration.dueAt(Step::Access, 100));

    ASSERT_EQ(parseArguments({"--alter=delete", "--alter-at=identify", "--alter-file=/f"}, s),
              QString());
    EXPECT_EQ(s.alteration.how, FileAlteration::How::Delete);
    EXPECT_TRUE(s.alteration.dueAt(Step::Identify, 0));

    ASSERT_EQ(
        parseArguments({"--alter", "rename:/s", "--alter-at", "record", "--alter-file", "/f"}, s),
        QString());
    EXPECT_EQ(s.alteration.how, FileAlteration::How::Rename);
    // Each call reuses s, and the test expects the new alteration to replace the earlier one.
    EXPECT_TRUE(s.alteration.dueAt(Step::Record, 7)) << "without a number: the first record";

    // An empty command line leaves nothing due, even though earlier calls had filled this s.
    ASSERT_EQ(parseArguments({}, s), QString());
    EXPECT_FALSE(s.alteration.dueAt(Step::Record, 0));
}

TEST(SimOptions, DefaultsAndSmallForms)
{
    SimSettings s;
    // With no arguments the model keeps its defaults: 9600 baud, config 0x03, no bios, no pacing.
    ASSERT_EQ(parseArguments({}, s), QString());
    EXPECT_EQ(s.model.speed, 9600);
    EXPECT_EQ(s.model.config, 0x03);
    EXPECT_FALSE(s.model.bios);
    EXPECT_FALSE(s.pace);

    // --config also takes decimal (131 is 0x83), --refuse-record accepts 0, and --help sets a flag
    // instead of failing the parse.
    ASSERT_EQ(parseArguments({"--config", "131", "--refuse-record", "0", "--help"}, s), QString());
    EXPECT_EQ(s.model.config, 131);
    EXPECT_EQ(s.model.refuseTimes, 1); // one refusal unless told otherwise
    EXPECT_TRUE(s.help);
}

TEST(SimOptions, BadCommandLinesRejected)
{
    // Covers missing values, zero or out-of-range numbers (speed 0, config above 255), a value
    // given to the --pace flag, unknown options, a stray word, and --alter sets that lack a part.
    // It also covers mismatched --alter sets: rename needs a source, delete takes none, and only
    // the record step takes a number.
    const QStringList bad[] = {
        {"--speed"},
        {"--speed", "fast"},
        {"--speed", "0"},
        {"--config", "256"},
        {"--config", "0x1FF"},
        {"--config", "0x"},
        {"--config", "-1"},
        {"--finish-after", "0"},
        {"--drop-after", "-2"},
        {"--fault", "x:y"},
        {"--pace=1"},
        {"--log"},
        {"--tap"},
        {"--tap="},
        {"--adapter-latency"},
        {"--adapter-latency", "0"},
        {"--verbose"},
        {"stray"},
        {"--alter", "delete"},                                // without when and file
        {"--alter", "delete", "--alter-at", "record:1"},      // without the file
        {"--alter-at", "record:1", "--alter-file", "/tmp/f"}, // without how
        {"--alter", "rename", "--alter-at", "access", "--alter-file", "/tmp/f"},
        {"--alter", "delete:x", "--alter-at", "access", "--alter-file", "/tmp/f"},
        {"--alter", "delete", "--alter-at", "access:3", "--alter-file", "/tmp/f"},
        {"--alter", "delete", "--alter-at", "record:x", "--alter-file", "/tmp/f"},
        {"--alter", "delete", "--alter-at", "nowhere", "--alter-file", "/tmp/f"},
    };
    for (const QStringList &args : bad) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        SimSettings s;
        // Parsing never yields this speed, so a write made before the error shows up in the check
        // below.
        s.model.speed = 1234;
        EXPECT_FALSE(parseArguments(args, s).isEmpty());
        EXPECT_EQ(s.model.speed, 1234); // untouched on failure
    }
}

} // namespace
