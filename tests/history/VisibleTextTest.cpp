// Text from files, printers and device names reaches a terminal and the
// update record: nothing in it may act on the terminal, break a line, or
// pass for something it is not.
#include "history/VisibleText.h"
#include "history/UpdateLog.h"

#include <gtest/gtest.h>

using zudezir::history::recordValue;
using zudezir::history::visible;

namespace {

struct Case
{
    const char *what;
    QString text;
    QString shown;
};

TEST(VisibleText, InvisibleAndControllingCharactersAreEscaped)
{
    const Case cases[] = {
        {"ESC", QStringLiteral("a\x1b[2Jb"), QStringLiteral("a\\x1b[2Jb")},
        {"tab, CR, LF", QStringLiteral("a\tb\rc\nd"), QStringLiteral("a\\x09b\\x0dc\\x0ad")},
        {"NUL", QString(QChar(0)), QStringLiteral("\\x00")},
        {"DEL", QStringLiteral("a\x7f"), QStringLiteral("a\\x7f")},
        {"C1 CSI", QString(QChar(0x9b)) + QStringLiteral("31m"), QStringLiteral("\\x9b31m")},
        {"line separator", QString(QChar(0x2028)), QStringLiteral("\\u2028")},
        {"paragraph separator", QString(QChar(0x2029)), QStringLiteral("\\u2029")},
        // "evil\u202Eexe.fir" shows as "evilrif.exe".
        {"right-to-left override", QStringLiteral("evil") + QChar(0x202e) + QStringLiteral("exe"),
         QStringLiteral("evil\\u202eexe")},
        {"left-to-right isolate", QString(QChar(0x2066)), QStringLiteral("\\u2066")},
        {"zero-width space", QStringLiteral("a") + QChar(0x200b) + QStringLiteral("b"),
         QStringLiteral("a\\u200bb")},
        {"zero-width joiner", QString(QChar(0x200d)), QStringLiteral("\\u200d")},
        {"byte order mark", QString(QChar(0xfeff)), QStringLiteral("\\ufeff")},
        {"soft hyphen", QString(QChar(0x00ad)), QStringLiteral("\\u00ad")},
        // Printable text stays as it is, beyond ASCII too.
        {"accents", QStringLiteral("Préférences ÄÖÜ"), QStringLiteral("Préférences ÄÖÜ")},
        {"CJK", QStringLiteral("打印机"), QStringLiteral("打印机")},
        {"outside the BMP", QString::fromUcs4(U"\U0001F5A8"), QString::fromUcs4(U"\U0001F5A8")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(visible(c.text), c.shown) << c.what;
}

TEST(VisibleText, BytesAreUtf8WhenTheyCanBeElseLatin1)
{
    EXPECT_EQ(visible(QByteArray("caf\xc3\xa9\x1b")), QStringLiteral("café\\x1b"));
    // Not UTF-8: one character per byte, and 0x9b is a C1 control there.
    EXPECT_EQ(visible(QByteArray("caf\xe9\x9b")), QStringLiteral("café\\x9b"));
    // U+202E encoded in UTF-8 is escaped as the character it is.
    EXPECT_EQ(visible(QByteArray("a\xe2\x80\xae")), QStringLiteral("a\\u202e"));
}

TEST(RecordValue, ABackslashCannotPassForAnEscape)
{
    // A file really named "a\x1b": written so that it reads back apart from
    // a name holding ESC itself.
    EXPECT_EQ(recordValue(QStringLiteral("a\\x1b")), QStringLiteral("a\\\\x1b"));
    EXPECT_EQ(recordValue(QStringLiteral("a\x1b")), QStringLiteral("a\\x1b"));
    EXPECT_NE(recordValue(QStringLiteral("a\\x1b")), recordValue(QStringLiteral("a\x1b")));
    EXPECT_EQ(recordValue(QStringLiteral("C:\\fw\\new")), QStringLiteral("C:\\\\fw\\\\new"));
    // Every character the terminal escaping hides is hidden in a record too.
    EXPECT_EQ(recordValue(QStringLiteral("x\ty\n") + QChar(0x202e) + QChar(0x7f)),
              QStringLiteral("x\\x09y\\x0a\\u202e\\x7f"));
}

} // namespace
