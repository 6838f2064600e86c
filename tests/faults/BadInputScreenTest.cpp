// Bad input on the screens: firmware files that are empty, cut short, badly
// made or not files at all, chosen in Step 2 and carried on as far as the
// wizard lets them; a file that changes between the check and the update;
// settings files that are not as the program writes them; markup in a
// header value.
#include "FaultScreens.h"
#include "firmware/IniFile.h"
#include "firmware/Scramble.h"

#include <QHash>
#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <sys/inotify.h>
#include <sys/stat.h>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

QString writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// Ten header lines, the first one given, and `records` valid records.
QByteArray firWithFirstLine(const QByteArray &first, int records)
{
    QByteArray bytes = first + "\r\n";
    for (int i = 2; i <= 10; ++i)
        bytes += "Item " + QByteArray::number(i) + "\r\n";
    return bytes + firmware::scrambledRecords(payload(records));
}

// A record whose stored last byte is 0: its first 12 bytes alone pass the
// check, the byte the file lacks counting as 0.
QByteArray twelveBytesThatPass()
{
    const std::uint8_t plain[11] = {255, 3};
    const firmware::Record stored =
        firmware::scramble(firmware::makePlainRecord(plain, 11), firmware::KeyRegister());
    EXPECT_EQ(stored[12], 0);
    return QByteArray(reinterpret_cast<const char *>(stored.data()), 12);
}

enum class AtNext { Corrupt, NotAFile, ToStep3 };
enum class AtUpdate { None, Finished, TransferFailure, FileChanged };

struct BadFile
{
    const char *name;
    std::function<QString(const QDir &)> make; // makes the file, returns its path
    QString pageShows;                         // a piece of the information page
    AtNext next;
    AtUpdate update = AtUpdate::None;
    int records = 0; // whole records in the file that reaches Step 3
    // Runs between Next and Update.
    std::function<void(const QString &)> change = nullptr;
};

class BadFirmwareFile : public FaultScreens, public ::testing::WithParamInterface<BadFile>
{
};

// Chosen in the dialog: the information page is written and shown without
// blocking; Next stops what must not go on; what goes on is sent, and a
// record the printer refuses is never reported as a finished update.
TEST_P(BadFirmwareFile, GoesAsFarAsItMayAndNoFurther)
{
    const BadFile &row = GetParam();
    PrinterPeer &printer = plugPrinter(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *step2 = wizard->step2();
    ASSERT_TRUE(step2->isVisible());
    messages.messages.clear();

    const QString path = row.make(QDir(files.path()));
    FifoGuard guard(path);
    dialog.answer = {path, files.path()};
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(pageOf(control<shell::BrowserPane>(step2, "WebBrowser")),
              QStringLiteral("FileInfos.html"));
    EXPECT_TRUE(
        control<shell::BrowserPane>(step2, "WebBrowser")->toPlainText().contains(row.pageShows))
        << control<shell::BrowserPane>(step2, "WebBrowser")->toPlainText().left(300).toStdString();
    EXPECT_TRUE(settingsNow().contains("File=" + QFile::encodeName(path)));
    expectSettingsKept();

    control<QPushButton>(step2, "Next")->click();
    switch (row.next) {
    case AtNext::Corrupt:
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_EQ(pageOf(control<shell::BrowserPane>(step2, "WebBrowser")),
                  QStringLiteral("Step2FileCorrupt.html"));
        EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
        EXPECT_TRUE(step2->isVisible());
        break;
    case AtNext::NotAFile:
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text,
                  QStringLiteral("This file does not exists.\r\nPlease, choose another one."));
        EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
        EXPECT_TRUE(step2->isVisible());
        break;
    case AtNext::ToStep3:
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_TRUE(wizard->step3()->isVisible());
        break;
    }
    EXPECT_FALSE(fileHeldOpen(path));

    if (row.update != AtUpdate::None) {
        if (row.change) row.change(path);
        shell::Step3 *s = wizard->step3();
        const QByteArray beforeUpdate = printer.model().receivedBytes();
        control<QPushButton>(s, "Reflash")->click();
        // The screen tells what the printer did: it took the whole file, or
        // it did not, or it was never touched.
        switch (row.update) {
        case AtUpdate::Finished:
            EXPECT_TRUE(messages.messages.empty());
            EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")),
                      QStringLiteral("Step3Fin.html"));
            EXPECT_EQ(printer.model().recordsAccepted(), row.records);
            break;
        case AtUpdate::TransferFailure:
            EXPECT_TRUE(messages.messages.empty());
            EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")),
                      QStringLiteral("Step3Err2.html"));
            EXPECT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));
            EXPECT_LT(printer.model().recordsAccepted(), row.records);
            break;
        case AtUpdate::FileChanged:
            // Found before anything went to the printer: the Error state, and
            // the reason in a message box.
            ASSERT_EQ(messages.messages.size(), 1u);
            EXPECT_EQ(messages.messages[0].text,
                      QStringLiteral("the file changed after it was checked: choose it again"));
            EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")),
                      QStringLiteral("Step3Err1.html"));
            EXPECT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));
            EXPECT_EQ(printer.model().receivedBytes(), beforeUpdate) << "the printer got bytes";
            break;
        case AtUpdate::None:
            break;
        }
        EXPECT_FALSE(wizard->session().comm().PortOpen());
        EXPECT_FALSE(fileHeldOpen(path));
    }
    EXPECT_FALSE(guard.rescued()) << "blocked on a FIFO";
}

const QString NotAvailable = QStringLiteral("Not available!");

INSTANTIATE_TEST_SUITE_P(
    BadInput, BadFirmwareFile,
    ::testing::Values(
        BadFile{"Empty", [](const QDir &d) { return writeBytes(d.filePath("empty.p32"), {}); },
                NotAvailable, AtNext::Corrupt},
        BadFile{"OneByte", [](const QDir &d) { return writeBytes(d.filePath("one.p32"), "\x5A"); },
                NotAvailable, AtNext::Corrupt},
        BadFile{"TwelveBytes",
                [](const QDir &d) {
                    return writeBytes(d.filePath("twelve.p32"),
                                      firmware::scrambledRecords(payload(1)).left(12));
                },
                NotAvailable, AtNext::Corrupt},
        // Too short for a whole record, and still a valid file: its one
        // record (padded with a zero) goes to the printer, and the progress
        // bar, whose maximum is 0, does not get in the way.
        BadFile{"TwelveBytesThatPass",
                [](const QDir &d) {
                    return writeBytes(d.filePath("twelve-ok.p32"), twelveBytesThatPass());
                },
                NotAvailable, AtNext::ToStep3, AtUpdate::Finished, 1},
        BadFile{"FirWithNineItems",
                [](const QDir &d) {
                    return writeBytes(
                        d.filePath("nine.fir"),
                        "Firmware Name:Nine\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
                },
                QStringLiteral("Firmware Name: Nine"), AtNext::Corrupt},
        BadFile{"FirWhoseFirstLineIsOneMebibyte",
                [](const QDir &d) {
                    return writeBytes(
                        d.filePath("long.fir"),
                        firWithFirstLine("Firmware Name:" + QByteArray(1024 * 1024, 'L'), 20));
                },
                QStringLiteral("Firmware Name: LLLLLLLL"), AtNext::ToStep3, AtUpdate::Finished, 20},
        BadFile{"FirWithNulBytesInItsFirstLine",
                [](const QDir &d) {
                    return writeBytes(
                        d.filePath("nul.fir"),
                        firWithFirstLine(QByteArray("Firmware Name:A\0B\0C", 19), 20));
                },
                QStringLiteral("Firmware Name: A"), AtNext::ToStep3, AtUpdate::Finished, 20},
        BadFile{"AFolder",
                [](const QDir &d) {
                    d.mkpath("folder.fir");
                    return d.filePath("folder.fir");
                },
                NotAvailable, AtNext::NotAFile},
        BadFile{"ADevice",
                [](const QDir &d) {
                    // A device that would never end, under a .fir name.
                    QFile::link("/dev/zero", d.filePath("zero.fir"));
                    return d.filePath("zero.fir");
                },
                NotAvailable, AtNext::NotAFile},
        BadFile{"AFifo",
                [](const QDir &d) {
                    ::mkfifo(QFile::encodeName(d.filePath("fifo.fir")).constData(), 0600);
                    return d.filePath("fifo.fir");
                },
                NotAvailable, AtNext::NotAFile},
        // Checked, then changed: the update compares the file with its check
        // before it sends anything, and the printer is left as it was.
        BadFile{"ChangedAfterTheCheck",
                [](const QDir &d) { return writeFirmware(d.filePath("changing.fir"), 30); },
                QStringLiteral("Firmware Name: ZX-200"), AtNext::ToStep3, AtUpdate::FileChanged, 30,
                [](const QString &path) {
                    QFile f(path);
                    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                    const qint64 at =
                        f.size() - 13 * 10 + 4; // inside the tenth record from the end
                    f.seek(at);
                    char c = 0;
                    f.getChar(&c);
                    f.seek(at);
                    f.putChar(static_cast<char>(c ^ 0x40));
                }}),
    [](const ::testing::TestParamInfo<BadFile> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------ settings file

struct BadSettings
{
    const char *name;
    std::function<QByteArray(const QString &firmware, const QString &folder)> content;
    bool preselected; // the remembered firmware file is taken
    bool folderTaken; // the remembered folder is where the dialog starts
};

class OddSettingsFile : public FaultScreens, public ::testing::WithParamInterface<BadSettings>
{
};

// Step 2 reads what it can of the file, and a choice in the dialog stores
// the two keys without losing anything else the file holds.
TEST_P(OddSettingsFile, IsReadAsFarAsItMakesSenseAndKeptWhenWritten)
{
    const BadSettings &row = GetParam();
    writeSettings(row.content(firmware, files.path()));
    plugPrinter(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *step2 = wizard->step2();
    ASSERT_TRUE(step2->isVisible());
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(),
              row.preselected ? firmware : QStringLiteral("No file selected"));
    EXPECT_EQ(control<QPushButton>(step2, "Next")->isEnabled(), row.preselected);
    EXPECT_EQ(step2->browseFolder(), row.folderTaken ? files.path() : programDir());

    const QString chosen = writeFirmware(files.filePath(QStringLiteral("chosen.p32")), 5);
    dialog.answer = {chosen, files.path()};
    control<QPushButton>(step2, "SearchFile")->click();
    const QString ini = programPath(QStringLiteral("Zudezir.ini"));
    EXPECT_EQ(firmware::ReadSetting(QStringLiteral("FileData"), QStringLiteral("File"), ini),
              chosen);
    EXPECT_EQ(firmware::ReadSetting(QStringLiteral("FileData"), QStringLiteral("FileDir"), ini),
              files.path());
    expectSettingsKept();
}

QByteArray garbage()
{
    QByteArray g;
    for (int i = 0; i < 4096; ++i)
        g += char((i * 7919) >> 3);
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, OddSettingsFile,
    ::testing::Values(
        BadSettings{"GarbageBytes", [](const QString &, const QString &) { return garbage(); },
                    false, false},
        BadSettings{"GarbageAroundTheSection",
                    [](const QString &fw, const QString &folder) {
                        return garbage() + "\r\n[FileData]\r\nFile=" + QFile::encodeName(fw) +
                               "\r\nFileDir=" + QFile::encodeName(folder) + "\r\n" + garbage();
                    },
                    true, true},
        BadSettings{"VeryLongLines",
                    [](const QString &fw, const QString &folder) {
                        const QByteArray line(2 * 1024 * 1024, 'x');
                        return line + "\r\n[FileData]\r\n" + line +
                               "\r\nFile=" + QFile::encodeName(fw) +
                               "\r\nFileDir=" + QFile::encodeName(folder) + "\r\n" + line;
                    },
                    true, true},
        BadSettings{"NoSection",
                    [](const QString &fw, const QString &folder) {
                        return "File=" + QFile::encodeName(fw) +
                               "\r\nFileDir=" + QFile::encodeName(folder) + "\r\n";
                    },
                    false, false},
        BadSettings{"DuplicateKeysTheFirstCounts",
                    [](const QString &fw, const QString &folder) {
                        return "[FileData]\r\nFile=/nowhere/gone.p32\r\nFileDir=" +
                               QFile::encodeName(folder) + "\r\nFile=" + QFile::encodeName(fw) +
                               "\r\nFileDir=/nowhere\r\n";
                    },
                    false, true}),
    [](const ::testing::TestParamInfo<BadSettings> &p) { return std::string(p.param.name); });

// -------------------------------------------------------------- markup

// Which files in a folder get opened, seen by the kernel (inotify).
class OpenWatch
{
public:
    explicit OpenWatch(const QStringList &folders)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const QString &folder : folders)
            m_folders.insert(
                ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN), folder);
    }
    ~OpenWatch() { ::close(m_fd); }
    // "folder/name" of every file opened since the last call.
    QStringList opened()
    {
        QStringList out;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->len) out << m_folders.value(e->wd) + QLatin1Char('/') + e->name;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int m_fd = -1;
    QHash<int, QString> m_folders;
};

// A header value with markup is shown as markup, inside the program
// directory: nothing outside it is read, not by an absolute path, a file
// URL, a path that climbs out or a link that points out; and following a
// link, by mouse or keyboard, does not take the pane away.
TEST_F(FaultScreens, MarkupInAHeaderValueReadsNothingOutsideAndKeepsThePane)
{
    QTemporaryDir outside;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(outside.filePath(QStringLiteral("secret.png"))));
    writeBytes(outside.filePath(QStringLiteral("secret.css")), "body { color: red; }");
    QFile::link(outside.filePath(QStringLiteral("secret.png")),
                programPath(QStringLiteral("inside.png")));
    const QString climb = QDir(programPath()).relativeFilePath(outside.filePath("secret.png"));

    plugPrinter(1);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *step2 = wizard->step2();
    ASSERT_TRUE(step2->isVisible());

    firmware::FirHeaderFields fields;
    fields.name = "<a href='http://example.com/'>the link</a>";
    fields.revision = "<img src='" + QFile::encodeName(outside.filePath("secret.png")) + "'>";
    fields.date =
        "<img src='" + QUrl::fromLocalFile(outside.filePath("secret.png")).toEncoded() + "'>";
    fields.compatibility = "<img src='" + QFile::encodeName(climb) + "'><img src='inside.png'>";
    fields.comments = "<link rel='stylesheet' href='" +
                      QFile::encodeName(outside.filePath("secret.css")) +
                      "'><img src='Rodar2.jpg'><script>document.write('x')</script>";
    QByteArray bytes;
    ASSERT_TRUE(firmware::buildFirHeader(fields, &bytes).isEmpty());
    const QString fir = writeBytes(files.filePath(QStringLiteral("markup.fir")),
                                   bytes + firmware::scrambledRecords(payload(3)));

    OpenWatch watch({outside.path(), programPath()});
    dialog.answer = {fir, files.path()};
    control<QPushButton>(step2, "SearchFile")->click();
    control<shell::BrowserPane>(step2, "WebBrowser")
        ->grab(); // lays out and paints: images are fetched now
    const QStringList opened = watch.opened();
    for (const QString &file : opened)
        EXPECT_FALSE(file.startsWith(outside.path())) << file.toStdString();
    // The watch sees what the pane reads: the page's own picture.
    EXPECT_TRUE(opened.contains(programPath(QStringLiteral("Rodar2.jpg"))))
        << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(control<shell::BrowserPane>(step2, "WebBrowser")
                    ->toHtml()
                    .contains(QStringLiteral("href=\"http://example.com/\"")));
    EXPECT_FALSE(control<shell::BrowserPane>(step2, "WebBrowser")
                     ->toPlainText()
                     .contains(QStringLiteral("<a href")));

    // Follow the link: a click on it, then the keyboard.
    const QString before = control<shell::BrowserPane>(step2, "WebBrowser")->toHtml();
    const QTextDocument *doc = control<shell::BrowserPane>(step2, "WebBrowser")->document();
    int linkAt = -1;
    for (QTextBlock b = doc->begin(); b.isValid() && linkAt < 0; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor()) {
                linkAt = it.fragment().position() + 1;
                break;
            }
        }
    }
    ASSERT_GE(linkAt, 0);
    QTextCursor cursor(control<shell::BrowserPane>(step2, "WebBrowser")->document());
    cursor.setPosition(linkAt);
    const QPoint onLink =
        control<shell::BrowserPane>(step2, "WebBrowser")->cursorRect(cursor).center();
    QTest::mouseClick(control<shell::BrowserPane>(step2, "WebBrowser")->viewport(), Qt::LeftButton,
                      {}, onLink);
    control<shell::BrowserPane>(step2, "WebBrowser")->setFocus();
    QTest::keyClick(control<shell::BrowserPane>(step2, "WebBrowser"), Qt::Key_Tab);
    QTest::keyClick(control<shell::BrowserPane>(step2, "WebBrowser"), Qt::Key_Return);
    EXPECT_EQ(pageOf(control<shell::BrowserPane>(step2, "WebBrowser")),
              QStringLiteral("FileInfos.html"));
    EXPECT_TRUE(control<shell::BrowserPane>(step2, "WebBrowser")->source().isEmpty());
    EXPECT_EQ(control<shell::BrowserPane>(step2, "WebBrowser")->toHtml(), before);
    for (const QString &file : watch.opened())
        EXPECT_FALSE(file.startsWith(outside.path())) << file.toStdString();
}

} // namespace
