// The settings file.
#include "FirmwareFixtures.h"

#include "firmware/IniFile.h"

#include <QDir>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zudezir::firmware;
using fixtures::readFile;
using fixtures::writeFile;

namespace {

class Settings : public ::testing::Test
{
protected:
    QString ini() const { return m_dir.filePath("Zudezir.ini"); }
    QString read(const char *key) const { return ReadSetting("FileData", key, ini()); }
    bool write(const char *key, const QString &value) const
    {
        return WriteSetting("FileData", key, value, ini());
    }
    void setContent(const QByteArray &bytes) const { writeFile(m_dir, "Zudezir.ini", bytes); }
    QByteArray content() const { return readFile(ini()); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Settings, FirstRunThenBothKeys)
{
    EXPECT_EQ(read("File"), QString());
    EXPECT_EQ(read("FileDir"), QString());
    EXPECT_FALSE(QFile::exists(ini()));

    EXPECT_TRUE(write("File", "/fw/x1/Zizuz X1.fir"));
    EXPECT_TRUE(write("FileDir", "/fw/x1"));
    EXPECT_EQ(content(), "[FileData]\r\nFile=/fw/x1/Zizuz X1.fir\r\nFileDir=/fw/x1\r\n");
    EXPECT_EQ(read("File"), "/fw/x1/Zizuz X1.fir");
    EXPECT_EQ(read("FileDir"), "/fw/x1");

    // A new choice replaces the value in place.
    EXPECT_TRUE(write("File", "/other.p32"));
    EXPECT_EQ(content(), "[FileData]\r\nFile=/other.p32\r\nFileDir=/fw/x1\r\n");
    EXPECT_EQ(read("File"), "/other.p32");
    // Other text round-trips too, 8-bit included.
    EXPECT_TRUE(write("File", QString::fromUtf8("/d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.p32")));
    EXPECT_EQ(read("File"), QString::fromUtf8("/d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.p32"));
    EXPECT_TRUE(write("File", ""));
    EXPECT_EQ(read("File"), QString());
    EXPECT_EQ(content(), "[FileData]\r\nFile=\r\nFileDir=/fw/x1\r\n");
}

TEST_F(Settings, NamesIgnoreLetterCase)
{
    setContent("[filedata]\r\nFILE=/a.p32\r\n");
    EXPECT_EQ(ReadSetting("FileData", "File", ini()), "/a.p32");
    EXPECT_EQ(ReadSetting("FILEDATA", "file", ini()), "/a.p32");
    EXPECT_TRUE(WriteSetting("FileData", "File", "/b.p32", ini()));
    EXPECT_EQ(content(), "[filedata]\r\nFILE=/b.p32\r\n");
    EXPECT_EQ(ReadSetting("Other", "File", ini()), QString());
}

// Everything but the key's own line stays as it was, byte for byte.
TEST_F(Settings, OtherLinesSectionsAndKeysAreKept)
{
    const QByteArray before = "; written by hand\r\n"
                              "[Window]\r\nFile=not this one\r\nLeft=10\r\n"
                              "\r\n"
                              "[FileData]\r\n"
                              "  File = \"/old.fir\"  \r\n"
                              "Extra=kept\n"
                              "\r\n"
                              "[Last]\r\nKey=v";
    setContent(before);
    EXPECT_EQ(read("File"), "/old.fir"); // blanks and one pair of quotes dropped
    EXPECT_EQ(ReadSetting("Window", "Left", ini()), "10");
    EXPECT_EQ(ReadSetting("Last", "Key", ini()), "v");

    EXPECT_TRUE(write("File", "/new.fir"));
    QByteArray expected = before;
    expected.replace("  File = \"/old.fir\"  \r\n", "  File =/new.fir\r\n");
    EXPECT_EQ(content(), expected);

    // A new key goes after the section's last line, before the blank line.
    EXPECT_TRUE(write("FileDir", "/"));
    expected.replace("Extra=kept\n", "Extra=kept\nFileDir=/\r\n");
    EXPECT_EQ(content(), expected);

    // A new section goes at the end, after a line end for the last line.
    EXPECT_TRUE(WriteSetting("New", "K", "1", ini()));
    EXPECT_EQ(content(), expected + "\r\n[New]\r\nK=1\r\n");
    // And a key for a last line without line end.
    setContent("[FileData]\r\nFile=a");
    EXPECT_TRUE(write("FileDir", "b"));
    EXPECT_EQ(content(), "[FileData]\r\nFile=a\r\nFileDir=b\r\n");
}

TEST_F(Settings, LongValueIsReadBackCut)
{
    const QString value = "/" + QString(299, QLatin1Char('d'));
    EXPECT_TRUE(write("File", value));
    EXPECT_TRUE(content().contains(value.toLatin1())); // stored whole
    EXPECT_EQ(read("File"), value.left(MaxSettingLength));

    // The cut does not split a character written as several bytes.
    const QString accented = QString(253, QLatin1Char('a')) + QChar(0xE9) + "tail";
    EXPECT_TRUE(write("File", accented));
    EXPECT_EQ(read("File"), accented.left(253));
}

TEST_F(Settings, ValueWithLineBreakIsRefused)
{
    for (const char *value : {"a\r\n[Evil]\r\nFile=x", "a\nb", "a\rb"}) {
        SCOPED_TRACE(value);
        QFile::remove(ini());
        EXPECT_FALSE(write("File", value));
        EXPECT_FALSE(QFile::exists(ini()));

        setContent("[FileData]\r\nFile=keep\r\n");
        EXPECT_FALSE(write("File", value));
        EXPECT_FALSE(write("FileDir", value));
        EXPECT_EQ(content(), "[FileData]\r\nFile=keep\r\n");
    }
    // Names that would read back as something else.
    EXPECT_FALSE(WriteSetting("File]Data", "File", "v", ini()));
    EXPECT_FALSE(WriteSetting("FileData", "Fi=le", "v", ini()));
    EXPECT_FALSE(WriteSetting("FileData", "", "v", ini()));
    EXPECT_FALSE(WriteSetting("", "File", "v", ini()));
    EXPECT_EQ(content(), "[FileData]\r\nFile=keep\r\n");
}

TEST_F(Settings, UnusualFiles)
{
    struct Case
    {
        const char *what;
        QByteArray content;
        QString file; // what a read of File gives
    };
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 7919) >> 3);
    const QByteArray longLine(2 * 1024 * 1024, 'x');
    static const char withNul[] = "[FileData]\r\n\0\0\r\nFile=/n\r\n";
    const Case cases[] = {
        {"garbage bytes", garbage, {}},
        {"garbage around the section", garbage + "\r\n[FileData]\r\nFile=/g\r\n" + garbage, "/g"},
        {"very long lines", longLine + "\r\n[FileData]\r\n" + longLine + "\r\nFile=/l\r\n", "/l"},
        {"key before any section", "File=/none\r\n", {}},
        {"duplicate keys: the first counts", "[FileData]\r\nFile=/1\r\nFile=/2\r\n", "/1"},
        {"no line ends", "[FileData]", {}},
        {"line without '='", "[FileData]\r\nFile\r\nFile=/after\r\n", "/after"},
        {"comment line", "[FileData]\r\n;File=/c\r\n", {}},
        {"NUL bytes", QByteArray(withNul, sizeof(withNul) - 1), "/n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setContent(c.content);
        EXPECT_EQ(read("File"), c.file);
        EXPECT_EQ(read("FileDir"), QString());

        // A write touches only its own line (or adds it).
        EXPECT_TRUE(write("File", "/w"));
        EXPECT_EQ(read("File"), "/w");
        const QByteArray after = content();
        if (!c.file.isEmpty()) {
            QByteArray original = c.content;
            original.replace("File=" + c.file.toLatin1(), "File=/w");
            EXPECT_EQ(after, original);
        } else {
            EXPECT_TRUE(after.startsWith(c.content));
        }
    }
}

TEST_F(Settings, DuplicateKeysWriteTheFirst)
{
    setContent("[FileData]\r\nFile=/1\r\nFile=/2\r\n");
    EXPECT_TRUE(write("File", "/3"));
    EXPECT_EQ(content(), "[FileData]\r\nFile=/3\r\nFile=/2\r\n");
}

TEST_F(Settings, UnwritablePlacesLeaveTheFileAsItWas)
{
    // The settings path is a folder, or a FIFO (never opened, never blocks).
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("Folder.ini"));
    const QString folder = m_dir.filePath("Folder.ini");
    EXPECT_EQ(ReadSetting("FileData", "File", folder), QString());
    EXPECT_FALSE(WriteSetting("FileData", "File", "/x", folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    const QString fifo = m_dir.filePath("Fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ReadSetting("FileData", "File", fifo), QString());
    EXPECT_FALSE(WriteSetting("FileData", "File", "/x", fifo));

    // A folder that does not exist.
    EXPECT_FALSE(WriteSetting("FileData", "File", "/x", m_dir.filePath("gone/Zudezir.ini")));
}

TEST_F(Settings, ReadOnlyFolderKeepsTheFile)
{
    setContent("[FileData]\r\nFile=/keep\r\n");
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    QFile probe(m_dir.filePath("probe"));
    const bool enforced = !probe.open(QIODevice::WriteOnly);
    if (enforced) {
        EXPECT_FALSE(write("File", "/lost"));
    } else {
        probe.remove();
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!enforced) GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_EQ(content(), "[FileData]\r\nFile=/keep\r\n");
}

namespace {

struct FileState
{
    bool exists = false;
    bool isLink = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray linkTarget;
    QByteArray content;
    bool operator==(const FileState &) const = default;
};

// What stands at a path, the link itself rather than what it points to.
FileState stateOf(const QString &path)
{
    FileState s;
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0) return s;
    s.exists = true;
    s.isLink = S_ISLNK(st.st_mode);
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    if (s.isLink) {
        char buffer[4096];
        const ssize_t n = ::readlink(name.constData(), buffer, sizeof buffer);
        if (n > 0) s.linkTarget = QByteArray(buffer, n);
    } else if (S_ISREG(st.st_mode)) {
        s.content = readFile(path);
    }
    return s;
}

} // namespace

// The settings file is written only where it stands. A link is never
// written through, whatever it points to, and a file whose mode lets nobody
// write it stays as it is, also when root runs the program (permissions are
// looked at, not left to the system, which lets root write anything).
TEST_F(Settings, WrittenOnlyWhereItStands)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath("target.ini");
    const QByteArray targetText = "[FileData]\r\nFile=/theirs\r\n";
    struct Case
    {
        const char *what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"link to a writable settings file",
         [&] {
             writeFile(elsewhere, "target.ini", targetText);
             ASSERT_TRUE(QFile::link(target, ini()));
         }},
        {"link to a file of another kind",
         [&] {
             writeFile(elsewhere, "target.ini", "root:x:0:0:root:/root:/bin/sh\n");
             ASSERT_TRUE(QFile::link(target, ini()));
         }},
        {"link to nothing (would create its target)",
         [&] { ASSERT_TRUE(QFile::link(elsewhere.filePath("made.ini"), ini())); }},
        {"link to a folder", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), ini())); }},
        {"read-only file 0444",
         [&] {
             setContent(targetText);
             ASSERT_EQ(::chmod(QFile::encodeName(ini()).constData(), 0444), 0);
         }},
        {"read-only file 0400",
         [&] {
             setContent(targetText);
             ASSERT_EQ(::chmod(QFile::encodeName(ini()).constData(), 0400), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &leftover : {ini(), target, elsewhere.filePath("made.ini")})
            QFile::remove(leftover);
        c.arrange();
        const FileState before = stateOf(ini());
        const FileState targetBefore = stateOf(target);
        const QStringList filesBefore =
            QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        EXPECT_FALSE(write("File", "/mine.fir"));
        EXPECT_FALSE(write("FileDir", "/mine"));

        EXPECT_TRUE(stateOf(ini()) == before);
        EXPECT_TRUE(stateOf(target) == targetBefore);
        EXPECT_FALSE(QFile::exists(elsewhere.filePath("made.ini")));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System),
                  filesBefore)
            << "no temporary file left behind";
    }
    // Reading through a link is harmless, and done.
    QFile::remove(ini());
    writeFile(elsewhere, "target.ini", targetText);
    ASSERT_TRUE(QFile::link(target, ini()));
    EXPECT_EQ(read("File"), "/theirs");
}

// A write replaces the file with one of the same mode and owner: the
// program never widens or narrows who may read or write it.
TEST_F(Settings, WriteKeepsModeAndOwner)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0606)}) {
        SCOPED_TRACE(mode);
        setContent("[FileData]\r\nFile=/old\r\n");
        const QByteArray name = QFile::encodeName(ini());
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
        // Root writes a file that belongs to somebody else: it stays theirs.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
        }
        struct stat before = {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);

        EXPECT_TRUE(write("File", "/new"));

        struct stat after = {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(content(), "[FileData]\r\nFile=/new\r\n");
    }
}
