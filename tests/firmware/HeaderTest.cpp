// Reading the ten header items of a .fir file.
#include "FirmwareFixtures.h"

#include <vector>

using namespace zudezir::firmware;

TEST(Header, FileKindByPathAlone)
{
    // Only a lowercase ".fir" at the very end counts. The bare name ".fir" qualifies, but other
    // cases, a trailing blank or a later suffix do not.
    const std::pair<QString, bool> paths[] = {
        {"a.fir", true},  {".fir", true},    {"/x/y/z.p32.fir", true},
        {"a.FIR", false}, {"a.Fir", false},  {"a.fiR", false},
        {"fir", false},   {"a.fir ", false}, {"a.fir.p32", false},
        {"a.p32", false}, {"", false},       {"x.fi", false},
    };
    for (const auto &[path, fir] : paths)
        EXPECT_EQ(isFirFile(path), fir) << qPrintable(path);
}

namespace {

QList<QByteArray> tenLines()
{
    return {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
}

struct HeaderCase
{
    const char *what;
    QByteArray header;       // the bytes up to where the records start
    QList<QByteArray> items; // the items it gives
    FirmwareError error = FirmwareError::None;
    bool endsWithFile = false; // the last item runs to the end: no records after it
};

// Numbered CR LF lines from from to to inclusive; lines(2, 10) gives nine lines that complete a
// header after one test line.
QByteArray lines(int from, int to)
{
    QByteArray text;
    for (int i = from; i <= to; ++i)
        text += QByteArray::number(i) + "\r\n";
    return text;
}

std::vector<HeaderCase> headerCases()
{
    QList<QByteArray> quotedComma = tenLines();
    quotedComma[0] = "Firmware Name:A, B";
    // The comma makes "a,b" two items, so lines(2, 9) supplies only eight more to reach ten.
    const QList<QByteArray> split = {"a", "b", "2", "3", "4", "5", "6", "7", "8", "9"};
    QList<QByteArray> blanks = tenLines();
    blanks[0] = "";
    blanks[1] = "";
    QList<QByteArray> leading = tenLines();
    // Blanks in front of an item are skipped and trailing ones kept, so "   a  " gives "a  ".
    leading[0] = "a  ";
    leading[1] = "b\t";
    QList<QByteArray> spanning = tenLines();
    spanning[0] = "a\r\nb";
    QList<QByteArray> afterQuote = tenLines();
    afterQuote[0] = "q";
    QList<QByteArray> withNul = tenLines();
    // The explicit length of 4 keeps the NUL byte, which would otherwise end the literal.
    withNul[0] = QByteArray("a\0b\xff", 4);
    QList<QByteArray> lastAtEnd = tenLines();
    QList<QByteArray> blankAtEnd = tenLines();
    // At the end of the file the two blanks are skipped as leading blanks, leaving an empty tenth
    // item.
    blankAtEnd[9] = "";
    QList<QByteArray> quoteInside = tenLines();
    quoteInside[0] = "a\"b\"";

    return {
        {"ten CR LF lines", lines(1, 10), tenLines()},
        {"quoted item keeps its comma", "\"Firmware Name:A, B\"\r\n" + lines(2, 10), quotedComma},
        {"unquoted comma splits a line", "a,b\r\n" + lines(2, 9), split},
        {"empty lines are empty items", "\r\n\r\n" + lines(3, 10), blanks},
        {"blanks in front are skipped, at the end kept", "   a  \r\n\t b\t\r\n" + lines(3, 10),
         leading},
        {"quoted item runs over a line end", "\"a\r\nb\"\r\n" + lines(2, 10), spanning},
        {"text after a closing quote is dropped", "\"q\"tail\r\n" + lines(2, 10), afterQuote},
        {"quotes inside an unquoted item are kept", "a\"b\"\r\n" + lines(2, 10), quoteInside},
        {"lone LF ends a line", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", tenLines()},
        {"lone CR ends a line", "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r", tenLines()},
        {"NUL and 8-bit bytes are text", QByteArray("a\0b\xff\r\n", 6) + lines(2, 10), withNul},
        {"tenth item ends with the file", lines(1, 9) + "10", lastAtEnd, {}, true},
        {"blanks before the end make an empty item", lines(1, 9) + "  ", blankAtEnd, {}, true},
        {"nine items", lines(1, 9), tenLines().first(9), FirmwareError::HeaderTruncated},
        {"nothing", "", {}, FirmwareError::HeaderTruncated},
        {"quote never closed", "\"abc\r\n2\r\n", {"abc\r\n2\r\n"}, FirmwareError::HeaderTruncated},
    };
}

} // namespace

// Each case is read from a file and from memory; a complete header must end
// exactly where the records begin.
TEST(Header, Table)
{
    const QByteArray records = fixtures::validRecords(3);
    QTemporaryDir dir;
    for (const HeaderCase &c : headerCases()) {
        SCOPED_TRACE(c.what);
        const bool complete = c.error == FirmwareError::None;
        // Records follow only complete headers that do not run to the end of the file. This lets
        // recordsOffset be checked against the header's exact length.
        const QByteArray bytes = complete && !c.endsWithFile ? c.header + records : c.header;
        const QString path = fixtures::writeFile(dir, "h.fir", bytes);
        // The file reader and the in-memory parser must agree on every field.
        for (const FirmwareHeader &header :
             {readFirmwareHeader(path), parseFirmwareHeader(bytes)}) {
            EXPECT_EQ(header.error, c.error);
            EXPECT_EQ(header.items, c.items);
            if (complete) {
                EXPECT_EQ(header.recordsOffset, c.header.size());
                EXPECT_TRUE(header.reason.isEmpty());
            } else {
                EXPECT_EQ(header.reason, "header ends before its tenth item");
            }
        }
        if (complete && !c.endsWithFile) {
            // A complete header followed by valid records must pass the whole-file check.
            EXPECT_TRUE(CheckFirmwareFile(path));
        }
    }
}

TEST(Header, FileWithoutHeaderHasNoItems)
{
    QTemporaryDir dir;
    // For a .p32 file, header-like text is not read as items; the records are taken to start at
    // offset 0.
    const QString path = fixtures::writeFile(dir, "h.p32", fixtures::standardHeader());
    const FirmwareHeader header = readFirmwareHeader(path);
    EXPECT_TRUE(header.ok());
    EXPECT_TRUE(header.items.isEmpty());
    EXPECT_EQ(header.recordsOffset, 0);
    EXPECT_EQ(readFirmwareHeader(dir.filePath("none.p32")).error, FirmwareError::CannotOpen);
}

TEST(Header, FieldValuesDropTheirLabelLength)
{
    FirmwareHeader header;
    header.items = {"Firmware Name:",             // exactly its label: empty
                    "Firmware Revision:2.0",      // label, then value
                    "Short",                      // shorter than its label: empty
                    "XXXXXXXXXXXXXXXXXXXXXXX ok", // label characters are not looked at
                    "Comments: two  blanks "};    // nothing trimmed
    EXPECT_EQ(header.fieldValue(0), "");
    EXPECT_EQ(header.fieldValue(1), "2.0");
    EXPECT_EQ(header.fieldValue(2), "");
    // 23 X's match the length of "Firmware compatibility:", so only " ok" remains; the label
    // characters themselves are not compared.
    EXPECT_EQ(header.fieldValue(3), " ok");
    EXPECT_EQ(header.fieldValue(4), " two  blanks ");
    header.items.removeLast();
    // An index past the last item gives an empty value, not an error.
    EXPECT_EQ(header.fieldValue(4), "");
}

// A damaged header cannot make the reader hold the whole line: an item is
// cut at MaxHeaderItemLength, and the rest is still read over correctly.
TEST(Header, HugeLineWithNulBytes)
{
    // A 3 MiB line with a NUL every 1000 bytes.
    QByteArray line(3 * 1024 * 1024, 'A');
    for (qsizetype i = 0; i < line.size(); i += 1000)
        line[i] = '\0';
    const QByteArray header = line + "\r\n" + lines(2, 10);
    const QByteArray records = fixtures::validRecords(20);
    QTemporaryDir dir;

    const QString path = fixtures::writeFile(dir, "huge.fir", header + records);
    const FirmwareHeader read = readFirmwareHeader(path);
    ASSERT_TRUE(read.ok());
    // The first item is capped at MaxHeaderItemLength.
    EXPECT_EQ(read.items.at(0), line.left(MaxHeaderItemLength));
    EXPECT_EQ(read.items.at(1), "2");
    // The rest of the long line is still skipped, so records start after the full header.
    EXPECT_EQ(read.recordsOffset, header.size());
    EXPECT_EQ(verifyFirmwareFile(path).recordCount, 20);

    // No delimiter at all: one capped item, then the header is cut short.
    const QString flat = fixtures::writeFile(dir, "flat.fir", line);
    const FirmwareHeader cut = readFirmwareHeader(flat);
    EXPECT_EQ(cut.error, FirmwareError::HeaderTruncated);
    ASSERT_EQ(cut.items.size(), 1);
    // With no line end, the single item is capped and the header is reported as cut short.
    EXPECT_EQ(cut.items.at(0).size(), MaxHeaderItemLength);
}
