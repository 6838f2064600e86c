// The generated information page, byte for byte.
#include "FirmwareFixtures.h"

#include "firmware/FileInfos.h"
#include "firmware/PageMarkup.h"

#include <QDir>

using namespace zudezir::firmware;

namespace {

// Every expected page starts with these exact bytes, doubled blank and CR LF included, so any
// change to the builder's opening markup must be mirrored here or every case fails.
const QByteArray PageTop =
    "<BODY BGPROPERTIES=FIXED BACKGROUND='Rodar2.jpg'  oncontextmenu='return false;'>\r\n"
    "<DIV ALIGN='center'><FONT SIZE=+2><B>Firmware infos</B></FONT></DIV><BR>\r\n";

// Expected for files that give no header items and for paths that cannot be read; unlike
// fieldsPage it puts no CR LF before the closing body tag.
const QByteArray NotAvailablePage =
    PageTop + "<BR><DIV ALIGN=center><FONT SIZE=+2>Not available!</FONT></DIV></BODY>";

// Builds the expected page for the five labelled values in their fixed order. Values go in exactly
// as passed, so a case that expects escaping must pass the already escaped text.
QByteArray fieldsPage(const QByteArray &name, const QByteArray &revision, const QByteArray &date,
                      const QByteArray &compatibility, const QByteArray &comments)
{
    return PageTop + "<B>Firmware Name:</B> " + name + "<BR>\r\n" + "<B>Firmware Revision:</B> " +
           revision + "<BR>\r\n" + "<B>Release date:</B> " + date + "<BR>\r\n" +
           "<B>Firmware compatibility:</B> " + compatibility + "<BR>\r\n" + "<B>Comments:</B> " +
           comments + "<BR>\r\n" + "</BODY>";
}

} // namespace

TEST(FileInfos, Pages)
{
    const QByteArray records = fixtures::validRecords(4);
    // Items six to ten of a header, so five test-chosen lines plus this make a complete ten-item
    // header.
    const QByteArray rest = "six\r\nseven\r\neight\r\nnine\r\nten\r\n";
    struct Case
    {
        const char *what;
        QString name;
        QByteArray bytes;
        QByteArray page;
    };
    // In the equal-length case each filler run matches its label's length: 14 for the name, 18 R's
    // for the revision, 13 D's, 23 C's and 9 M's. Dropping those lengths leaves "", "1", "2", "3"
    // and "4". A header cut short or an empty .fir still gives the field page, with empty values
    // for the missing items. In the longest case 513 × 8 = 4104 bytes is over 4096 while each tag
    // pair closes, so length alone forces escaping. The 17 unclosed pairs open 34 tags, more than
    // 32.
    const Case cases[] = {
        {".fir", "f.fir", fixtures::standardHeader() + records,
         fieldsPage("Zizuz X1", "2.07", "12/03/2004", "X1 and X1 Plus", "Faster cutter")},
        {".p32", "f.p32", records, NotAvailablePage},
        {".FIR has no header", "f.FIR", fixtures::standardHeader() + records, NotAvailablePage},
        {"name item exactly as long as its label", "f.fir",
         "Firmware Name:\r\nRRRRRRRRRRRRRRRRRR1\r\nDDDDDDDDDDDDD2\r\nCCCCCCCCCCCCCCCCCCCCCCC3\r\n"
         "MMMMMMMMM4\r\n" +
             rest + records,
         fieldsPage("", "1", "2", "3", "4")},
        {"items shorter than their labels", "f.fir",
         "Firmware\r\n\r\nx\r\n\"\"\r\nComments\r\n" + rest, fieldsPage("", "", "", "", "")},
        {"values as stored: markup, 8-bit bytes, blanks", "f.fir",
         "Firmware Name:<I>caf\xe9</I>\r\nFirmware Revision: 2.0 \r\nRelease date:\x80\x81\r\n"
         "Firmware compatibility:&amp;\r\nComments:\"q\"\r\n" +
             rest,
         fieldsPage("<I>caf\xe9</I>", " 2.0 ", "\x80\x81", "&amp;", "\"q\"")},
        {"header cut short after three items", "f.fir",
         "Firmware Name:N\r\nFirmware Revision:R\r\nRelease date:D",
         fieldsPage("N", "R", "D", "", "")},
        {"empty .fir", "f.fir", "", fieldsPage("", "", "", "", "")},
        {"markup nested 32 deep still acts as markup", "f.fir",
         "Firmware Name:" + QByteArray("<table>").repeated(32) + "\r\n" + rest.repeated(2),
         fieldsPage(QByteArray("<table>").repeated(32), "", "", "", "")},
        {"markup nested 33 deep shows as text", "f.fir",
         "Firmware Name:" + QByteArray("<b><table>").repeated(17) + "\r\n" + rest.repeated(2),
         fieldsPage(QByteArray("&lt;b&gt;&lt;table&gt;").repeated(17), "", "", "", "")},
        {"a value longer than 4096 bytes shows as text", "f.fir",
         "Firmware Name:" + QByteArray("<b>x</b>").repeated(513) + "\r\n" + rest.repeated(2),
         fieldsPage(QByteArray("&lt;b&gt;x&lt;/b&gt;").repeated(513), "", "", "", "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory per case, since several cases reuse the name f.fir.
        QTemporaryDir dir;
        EXPECT_EQ(buildFileInfosPage(fixtures::writeFile(dir, c.name, c.bytes)), c.page);
    }

    // Nothing to show for files that cannot be read, whatever their name.
    QTemporaryDir dir;
    EXPECT_EQ(buildFileInfosPage(dir.filePath("missing.fir")), NotAvailablePage);
    EXPECT_EQ(buildFileInfosPage(dir.filePath("missing.p32")), NotAvailablePage);
    // A directory named .fir shows that the suffix alone does not give a field page; the file must
    // also be readable.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.fir"));
    EXPECT_EQ(buildFileInfosPage(dir.filePath("folder.fir")), NotAvailablePage);
}

TEST(FileInfos, MarkupDepth)
{
    struct Case
    {
        QByteArray html;
        int depth;
    };
    // The first mixed case opens three tags, the end tag closes all three, then one reopens, so
    // the maximum is 3. In the next, the stray end tags close nothing and two tables stay open.
    // Tags inside a comment and an attribute value still count, as does a tag with no closing
    // bracket. The 5000-deep case shows the count itself has no cap.
    const Case cases[] = {
        {"plain text, a < b", 0},
        {"<BR><br/><IMG src=x><hr>", 0},
        {"<b>x</b><i>y</i>", 1},
        {"<TABLE><tr><td>x</td></tr></table>", 3},
        // An end tag closes what it names and everything opened inside it;
        // one that names nothing open closes nothing.
        {"<table><tr><td></table><table>", 3},
        {"<table></td></td></td><table>", 2},
        // Counted wherever a browser might see a tag: never less than it builds.
        {"<!-- <table> --><a title='<table>'>", 3},
        {"<table" + QByteArray(" <table").repeated(40), 41},
        {QByteArray("<table>").repeated(5000), 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html.left(60).constData());
        EXPECT_EQ(markupDepth(c.html), c.depth);
    }
    // Every ampersand is escaped, even one already starting an entity, so "&amp;" becomes
    // "&amp;amp;".
    EXPECT_EQ(escapedMarkup("<a href=\"x\">&amp;</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
}

TEST(FileInfos, WritingReplacesTheWholePage)
{
    QTemporaryDir firmware;
    const QString fir = fixtures::writeFile(firmware, "f.fir", fixtures::standardHeader());
    const QString p32 = fixtures::writeFile(firmware, "f.p32", fixtures::validRecords(2));

    QTemporaryDir program;
    const QString page = program.filePath("FileInfos.html");
    // A trailing slash on the directory must give the same page path.
    EXPECT_EQ(fileInfosPagePath(program.path()), page);
    EXPECT_EQ(fileInfosPagePath(program.path() + "/"), page);

    // No page yet: nothing to delete, no error.
    EXPECT_EQ(writeFileInfosPage(program.path(), fir), QString());
    EXPECT_EQ(fixtures::readFile(page), buildFileInfosPage(fir));
    // The shorter page leaves nothing of the longer one behind.
    ASSERT_LT(NotAvailablePage.size(), fixtures::readFile(page).size());
    EXPECT_EQ(writeFileInfosPage(program.path() + "/", p32), QString());
    EXPECT_EQ(fixtures::readFile(page), NotAvailablePage);
}

TEST(FileInfos, WriteFailuresAreReported)
{
    QTemporaryDir firmware;
    const QString p32 = fixtures::writeFile(firmware, "f.p32", fixtures::validRecords(2));

    QTemporaryDir program;
    // A program directory that does not exist.
    EXPECT_FALSE(writeFileInfosPage(program.filePath("gone"), p32).isEmpty());
    // A page that cannot be deleted: a folder holding a file.
    ASSERT_TRUE(QDir(program.path()).mkpath("FileInfos.html/inner"));
    // The page path is a non-empty directory here, so removing it fails and the error must be
    // reported.
    EXPECT_FALSE(writeFileInfosPage(program.path(), p32).isEmpty());
}

TEST(FileInfos, ReadOnlyProgramDirectory)
{
    QTemporaryDir firmware;
    const QString p32 = fixtures::writeFile(firmware, "f.p32", fixtures::validRecords(2));
    QTemporaryDir readOnly;
    fixtures::writeFile(readOnly, "FileInfos.html", "old page");
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner);
    // If a file can still be created, permissions are not enforced. Write access is restored so
    // the temporary directory can be removed, and the test is skipped.
    QFile probe(readOnly.filePath("probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QFile::setPermissions(readOnly.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    const QString error = writeFileInfosPage(readOnly.path(), p32);
    // Write access is restored before any expectation, so the directory can be cleaned up even
    // when an expectation fails.
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(error.isEmpty());
    // The failed write must leave the old page intact.
    EXPECT_EQ(fixtures::readFile(readOnly.filePath("FileInfos.html")), "old page");
}
