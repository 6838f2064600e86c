// The update record's file: one whole line per update, in the user's own
// folder and file only, never through a link, and its CSV rows.
#include "history/UpdateLog.h"
#include "serial/PortInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zudezir::history;

namespace {

// Fixed values that later tests expect back: CsvRows shows port 1 with its device as "COM1
// (/dev/ttyUSB0)" and 48300 ms as 48.3 seconds, and UpdateRecordFromValues rebuilds this record
// from a detection and an outcome.
UpdateRecord sampleRecord()
{
    UpdateRecord r;
    r.started = QDateTime::fromString(QStringLiteral("2026-12-12T10:41:07+01:00"), Qt::ISODate);
    r.port = 1;
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.speed = QStringLiteral("9600");
    r.printer = QStringLiteral("ZUDEZIR TEST PRINTER V1.0");
    r.file = QStringLiteral("/home/tech/fw/X1-207.fir");
    r.fileSize = 26130;
    r.records = 2000;
    r.recordsSent = 2000;
    r.outcome = QStringLiteral("finished, confirmed by the printer");
    r.exitStatus = 0;
    r.durationMs = 48300;
    return r;
}

// On failure it returns a marker instead of an empty array, so a missing file never equals an
// expected empty content.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// An ASSERT here returns only from this helper, not from the test that called it.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// lstat reads a link's own mode rather than its target's; 07777 keeps the permission bits and
// drops the file type; a missing path gives 0, which no expectation matches.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(UpdateRecordLine, HostileValuesStayInTheirFieldOnOneLine)
{
    UpdateRecord r = sampleRecord();
    // Unescaped, the tab and line feed in the name would add a field and a line, and "port=COM9"
    // would then read as a port field; the backslash before "x1b" is literal text.
    r.file = QStringLiteral("/fw/a\tport=COM9\nb\\x1b") + QChar(0x202e) + QStringLiteral("rif.exe");
    r.printer = QStringLiteral("EVIL\x1b]0;owned\x07");
    const QString line = formatRecord(r);
    EXPECT_FALSE(line.contains(u'\n'));
    const QStringList fields = line.split(u'\t');
    // Eleven fields show that the tab in the name added none.
    ASSERT_EQ(fields.size(), 11) << qPrintable(line);
    EXPECT_EQ(fields.at(0), QStringLiteral("2026-12-12T10:41:07+01:00"));
    EXPECT_EQ(fields.at(3), QStringLiteral("printer=EVIL\\x1b]0;owned\\x07"));
    // Tab, line feed and U+202E become escapes, and the name's own backslash is doubled, so its
    // literal "\x1b" reads back apart from a real ESC.
    EXPECT_EQ(fields.at(4), QStringLiteral("file=/fw/a\\x09port=COM9\\x0ab\\\\x1b\\u202erif.exe"));
}

// Each test gets its own temporary folder, removed after it.
class LogFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(LogFolder, NewFoldersArePrivateAndTheLogTooAndLinesStayWhole)
{
    const QString log = path(QStringLiteral("state/deeper/zudezir/updates.log"));
    ::umask(022);
    // Under the umask of 022 set just before, group and others could read, so the 0700 and 0600
    // checked below come from appendRecord itself; an empty QString is its success.
    EXPECT_EQ(appendRecord(sampleRecord(), log), QString());
    EXPECT_EQ(modeOf(path(QStringLiteral("state"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("state/deeper"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("state/deeper/zudezir"))), 0700u);
    EXPECT_EQ(modeOf(log), 0600u);

    // A log left readable by others by an earlier version is made private;
    // a last line without its end (a full disk, an edit) keeps its own line.
    ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0644), 0);
    // The log as it stands after one record.
    const QByteArray first = contents(log);
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Written without a line end, as a cut line would be.
        f.write("cut sho");
    }
    EXPECT_EQ(appendRecord(sampleRecord(), log), QString());
    EXPECT_EQ(modeOf(log), 0600u);
    const QByteArray line = formatRecord(sampleRecord()).toUtf8();
    // The cut text is ended with a line feed before the new record, so the new record keeps a line
    // of its own and the earlier bytes are untouched.
    EXPECT_EQ(contents(log).toStdString(), (first + "cut sho\n" + line + '\n').toStdString());
}

// Each thing planted where the record goes: the record is not written and
// whatever lies behind stays as it was. (The message is given only once a
// process, so each case looks at the files.)
TEST_F(LogFolder, NothingIsWrittenThroughALinkOrASecondName)
{
    // A file and a folder that the log must never reach; both are checked unchanged after each
    // plant.
    const QString victim = path(QStringLiteral("victim"));
    write(victim, "root only\n");
    const QString victimFolder = path(QStringLiteral("victim-folder"));
    ASSERT_TRUE(QDir().mkpath(victimFolder));

    // make builds the trap under a state folder that appendRecord is then pointed at.
    struct Plant
    {
        const char *what;
        std::function<void(const QString &state)> make;
    };
    const Plant plants[] = {
        {"the log a symbolic link to a file",
         [&](const QString &state) {
             QDir().mkpath(state + QStringLiteral("/zudezir"));
             QFile::link(victim, state + QStringLiteral("/zudezir/updates.log"));
         }},
        {"the log a dangling link (it would be created behind it)",
         [&](const QString &state) {
             QDir().mkpath(state + QStringLiteral("/zudezir"));
             // The target lies inside victimFolder and does not exist, so creating the log by
             // following the link would leave a file there; the folder must stay empty.
             QFile::link(victimFolder + QStringLiteral("/made"),
                         state + QStringLiteral("/zudezir/updates.log"));
         }},
        {"the log a second name of the file (a hard link)",
         [&](const QString &state) {
             QDir().mkpath(state + QStringLiteral("/zudezir"));
             // An ASSERT in this lambda returns from the lambda only; a failed link leaves the
             // case to the checks below.
             ASSERT_EQ(
                 ::link(
                     QFile::encodeName(victim).constData(),
                     QFile::encodeName(state + QStringLiteral("/zudezir/updates.log")).constData()),
                 0);
         }},
        {"our folder a link to another folder",
         [&](const QString &state) {
             QDir().mkpath(state);
             // Our own folder name points elsewhere, so writing through it would put the log
             // inside victimFolder.
             QFile::link(victimFolder, state + QStringLiteral("/zudezir"));
         }},
        {"the state folder a link to another folder",
         [&](const QString &state) { QFile::link(victimFolder, state); }},
    };
    int n = 0;
    for (const Plant &plant : plants) {
        // Each plant gets its own folder, state1 to state5, so no trap meets another.
        const QString state = path(QStringLiteral("state%1").arg(++n));
        plant.make(state);
        // The result is not looked at; what counts is that nothing behind the trap changed.
        appendRecord(sampleRecord(), state + QStringLiteral("/zudezir/updates.log"));
        EXPECT_EQ(contents(victim), QByteArray("root only\n")) << plant.what;
        EXPECT_EQ(QDir(victimFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList())
            << plant.what;
    }
}

// Root with a user's HOME (sudo -E): the user's folder and the user's file
// are left alone. Needs root to make files of another user.
TEST_F(LogFolder, AnotherUsersFolderOrFileIsLeftAlone)
{
    // Giving a file to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t Nobody = 65534;
    const QString theirs = path(QStringLiteral("their-state"));
    ASSERT_TRUE(QDir().mkpath(theirs + QStringLiteral("/zudezir")));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), Nobody, Nobody), 0);
    ASSERT_EQ(
        ::chown(QFile::encodeName(theirs + QStringLiteral("/zudezir")).constData(), Nobody, Nobody),
        0);
    appendRecord(sampleRecord(), theirs + QStringLiteral("/zudezir/updates.log"));
    // Neither folder is ours, so no log may be created in it.
    EXPECT_FALSE(QFile::exists(theirs + QStringLiteral("/zudezir/updates.log")));
    // Their HOME without a state folder yet: none is made in it.
    appendRecord(sampleRecord(), theirs + QStringLiteral("/.local/state/zudezir/updates.log"));
    // Nor may the missing folders be made in another user's HOME.
    EXPECT_FALSE(QFile::exists(theirs + QStringLiteral("/.local")));

    // Our folder, their file in it.
    const QString ours = path(QStringLiteral("our-state/zudezir"));
    ASSERT_TRUE(QDir().mkpath(ours));
    write(ours + QStringLiteral("/updates.log"), "theirs\n");
    ASSERT_EQ(::chown(QFile::encodeName(ours + QStringLiteral("/updates.log")).constData(), Nobody,
                      Nobody),
              0);
    // The folder is ours but the log belongs to another user, so it must not be appended to.
    appendRecord(sampleRecord(), ours + QStringLiteral("/updates.log"));
    EXPECT_EQ(contents(ours + QStringLiteral("/updates.log")), QByteArray("theirs\n"));
}

// The expected paths show the rule: XDG_STATE_HOME is used only when absolute, else
// HOME/.local/state, and without an absolute HOME there is no path at all rather than one under
// the root.
TEST(LogPlace, WithoutHomeThereIsNoRecordAtTheRoot)
{
    // Saved here and put back at the end, so later tests see the environment as it was.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QByteArray home = qgetenv("HOME");
    struct Case
    {
        const char *state;
        const char *home;
        QString path;
    };
    const Case cases[] = {
        {"/s", "/h", QStringLiteral("/s/zudezir/updates.log")},
        {nullptr, "/h", QStringLiteral("/h/.local/state/zudezir/updates.log")},
        {"relative", "/h", QStringLiteral("/h/.local/state/zudezir/updates.log")},
        {nullptr, nullptr, QString()},
        {"", "", QString()},
        {nullptr, "relative", QString()},
    };
    for (const Case &c : cases) {
        c.state ? qputenv("XDG_STATE_HOME", c.state) : qunsetenv("XDG_STATE_HOME");
        c.home ? qputenv("HOME", c.home) : qunsetenv("HOME");
        EXPECT_EQ(defaultLogPath(), c.path)
            << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    qputenv("XDG_STATE_HOME", state);
    qputenv("HOME", home);
}

TEST(CsvRows, QuotedForASpreadsheetAndNeverAFormula)
{
    // The header names 13 columns, and every row has 13 fields too, even one made from a line with
    // few fields.
    EXPECT_EQ(csvHeader(), QStringLiteral("started,port,speed,printer,file,size,records,sent,"
                                          "outcome,status,seconds,stable,digest"));
    // The outcome is quoted because it holds a comma; the last two columns are empty because the
    // sample has neither a stable name nor a digest.
    EXPECT_EQ(csvRow(formatRecord(sampleRecord()).toUtf8()),
              QStringLiteral("2026-12-12T10:41:07+01:00,COM1 (/dev/ttyUSB0),9600,ZUDEZIR TEST "
                             "PRINTER V1.0,/home/tech/fw/X1-207.fir,26130,2000,2000,\"finished, "
                             "confirmed by the printer\",0,48.3,,"));
    struct Case
    {
        const char *what;
        QByteArray line;
        QString row;
    };
    // Values starting with '=', '+', '@' or '-' get a leading apostrophe and are quoted only when
    // they need it, while a lone '-' is kept as it is; fields are placed by key, so their order in
    // the line does not matter and unknown keys vanish.
    const Case cases[] = {
        {"quotes doubled, commas quoted", "t\tprinter=say \"hi\"\tfile=/a,b.fir",
         "t,,,\"say \"\"hi\"\"\",\"/a,b.fir\",,,,,,,,"},
        {"blanks at an end kept by quoting", "t\tprinter= X ", "t,,,\" X \",,,,,,,,,"},
        {"formulas defused", "t\tprinter==HYPERLINK(\"x\")\tfile=+1\toutcome=@SUM(A1)\tspeed=-2",
         "t,,'-2,\"'=HYPERLINK(\"\"x\"\")\",'+1,,,,'@SUM(A1),,,,"},
        {"a lone dash is a value, not a formula", "t\tport=-\tspeed=-", "t,-,-,,,,,,,,,,"},
        {"fields by their key, in any order, unknown ones dropped",
         "t\tstatus=2\tcolour=red\tport=COM2 (x)", "t,COM2 (x),,,,,,,,2,,,"},
        {"escapes of the file kept, raw bytes escaped", "t\tfile=a\\\\x1b\x1b",
         "t,,,,a\\\\x1b\\x1b,,,,,,,,"},
        {"the device's stable name and the file's digest last; old lines without them",
         "t\tport=COM1 "
         "(/dev/ttyUSB0)\tseconds=1.0\tstable=/dev/serial/by-id/usb-A\tdigest=0123abcd",
         "t,COM1 (/dev/ttyUSB0),,,,,,,,,1.0,/dev/serial/by-id/usb-A,0123abcd"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(csvRow(c.line), c.row) << c.what;
}

} // namespace

namespace {

// The record made from what detection found and how the update ended, as
// both front ends make it: the line is the sample's, field for field.
TEST(UpdateRecordFromValues, TheDetectionAndTheOutcomeFillTheirFields)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("X1-207.p32"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2000 records and five more bytes: the expected record keeps 2000 records and the whole
        // size, so the five trailing bytes count as no record.
        f.write(QByteArray(2000 * 13 + 5, '\x01'));
    }
    zudezir::detect::Detection found;
    found.port = 1;
    found.device = QStringLiteral("/dev/ttyUSB0");
    found.speed = 9600;
    found.identification = "ZUDEZIR TEST PRINTER V1.0\r";
    // The status text's identification, never parsed back out of it.
    found.shownIdentification = QStringLiteral("ZUDEZIR TEST PRINTER V1.0");

    UpdateRecord record = recordBeforeUpdate(found, file);
    zudezir::reflash::Outcome outcome;
    outcome.kind = zudezir::reflash::Outcome::Kind::FinishConfirmed;
    outcome.recordsAcknowledged = 2000;
    recordOutcome(record, outcome);
    // Start time and duration come from the sample, so the comparison covers only what the
    // detection, the file and the outcome fill in.
    record.started = sampleRecord().started;
    record.durationMs = sampleRecord().durationMs;

    UpdateRecord want = sampleRecord();
    want.file = file;
    want.fileSize = 2000 * 13 + 5;
    // And the device by the name that survives a replug, as this machine
    // knows it (the device itself when it has no other).
    want.stableName = zudezir::serial::describePort(found.device).stableName();
    // The stable name must be present, at least as the device itself, for the comparison to cover
    // it.
    EXPECT_FALSE(want.stableName.isEmpty());
    EXPECT_EQ(formatRecord(record), formatRecord(want));

    // A printer in its BIOS monitor is named so, at the monitor's speed; an
    // interruption by signal 15 has the table's words and 128 + 15.
    found.biosMonitor = true;
    // 57600 must show as the speed and "BIOS monitor" as the printer, since the identification is
    // cleared.
    found.speed = 57600;
    found.shownIdentification.clear();
    UpdateRecord bios = recordBeforeUpdate(found, file);
    outcome.kind = zudezir::reflash::Outcome::Kind::Interrupted;
    outcome.recordsAcknowledged = 12;
    // Signal 15 gives status 128 + 15 = 143 and the outcome "interrupted", with the 12
    // acknowledged records as sent.
    recordOutcome(bios, outcome, 15);
    const QString line = formatRecord(bios);
    EXPECT_TRUE(line.contains(QStringLiteral("\tspeed=57600\tprinter=BIOS monitor\t")))
        << qPrintable(line);
    EXPECT_TRUE(line.contains(QStringLiteral("\tsent=12\toutcome=interrupted\tstatus=143\t")))
        << qPrintable(line);
}

} // namespace
