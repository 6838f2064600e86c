// Step 2: choosing, remembering and checking the firmware file.
#include "Firmware.h"
#include "ShellFixture.h"
#include "firmware/IniFile.h"
#include "shell/BrowserPane.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

class Step2Screen : public ShellTest
{
protected:
    // Shows Step 2 straight from Step 1 with wizard->show(), so no search runs and there is no
    // detection.
    shell::Step2 *arrive()
    {
        startAtStep1();
        shell::Step2 *step2 = wizard->step2();
        wizard->show(step2);
        return step2;
    }
    QString page(shell::Step2 *s) const
    {
        return QFileInfo(control<shell::BrowserPane>(s, "WebBrowser")->currentPage()).fileName();
    }
    // The settings file in the fixture folder. Tests check both that it is written and that it is
    // not.
    QString ini() const { return dir.filePath(QStringLiteral("Zudezir.ini")); }
    // Sets the fake dialog's next answer: the file and its folder, both with native separators.
    void choose(const QString &path)
    {
        dialog.answer = {QDir::toNativeSeparators(path),
                         QDir::toNativeSeparators(QFileInfo(path).absolutePath())};
    }
    // Firmware files live outside the program directory, so a remembered folder can be told apart
    // from programDir().
    QTemporaryDir files;
};

TEST_F(Step2Screen, FirstArrivalAndACancelledDialogChangeNothing)
{
    shell::Step2 *step2 = arrive();
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QStringLiteral("No file selected"));
    EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
    EXPECT_EQ(page(step2), QStringLiteral("Step2.html"));
    EXPECT_EQ(step2->browseFolder(), programDir());

    // An empty answer stands for a cancelled dialog.
    dialog.answer = {};
    control<QPushButton>(step2, "SearchFile")->click();
    ASSERT_EQ(dialog.requests.size(), 1u);
    // The filter is a |-separated list of description and pattern pairs.
    EXPECT_EQ(dialog.requests[0].filter,
              QStringLiteral("Zizuz p32 files (*.p32)|*.p32|Zizuz Printer firmware (*.fir)|*.fir"));
    EXPECT_EQ(dialog.requests[0].initialDir, programDir());
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QStringLiteral("No file selected"));
    EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
    EXPECT_EQ(page(step2), QStringLiteral("Step2.html"));
    // Cancelling writes no settings file.
    EXPECT_FALSE(QFile::exists(ini()));
}

TEST_F(Step2Screen, AChosenFileIsShownRememberedAndPreselectedNextTime)
{
    shell::Step2 *step2 = arrive();
    const QString p32 = writeFirmware(files.filePath(QStringLiteral("main.p32")), 20);
    choose(p32);
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QDir::toNativeSeparators(p32));
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
    // On failure, the name of the widget that has the focus is printed, or "none".
    EXPECT_EQ(step2->focusWidget(), control<QPushButton>(step2, "Next"))
        << (step2->focusWidget() ? step2->focusWidget()->objectName().toStdString()
                                 : std::string("none"));
    EXPECT_EQ(page(step2), QStringLiteral("FileInfos.html"));
    EXPECT_TRUE(control<shell::BrowserPane>(step2, "WebBrowser")
                    ->toPlainText()
                    .contains(QStringLiteral("Not available!")));
    // The choice is stored under FileData: File holds the path and FileDir its folder.
    EXPECT_EQ(firmware::ReadSetting(QStringLiteral("FileData"), QStringLiteral("File"), ini()),
              QDir::toNativeSeparators(p32));
    EXPECT_EQ(firmware::ReadSetting(QStringLiteral("FileData"), QStringLiteral("FileDir"), ini()),
              QDir::toNativeSeparators(files.path()));

    // The next entry from Step 1 runs the load again: the file is preselected
    // and the dialog now starts in its folder.
    const QString fir = writeFirmware(files.filePath(QStringLiteral("main.fir")), 20);
    choose(fir);
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_TRUE(control<shell::BrowserPane>(step2, "WebBrowser")
                    ->toPlainText()
                    .contains(QStringLiteral("ZX-200")));
    // Form_Load must overwrite typed text with the remembered file.
    control<QLineEdit>(step2, "FileName")->setText(QStringLiteral("typed"));
    step2->Form_Load();
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QDir::toNativeSeparators(fir));
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
    EXPECT_EQ(page(step2), QStringLiteral("FileInfos.html"));
    // The dialog now starts in the remembered file's folder.
    EXPECT_EQ(step2->browseFolder(), QDir::toNativeSeparators(files.path()));
}

// HOME for the scope of a test, then as it was.
class HomeGuard
{
public:
    // Records at construction whether HOME was set and its value, so the destructor can restore it
    // or unset it.
    HomeGuard() : m_had(qEnvironmentVariableIsSet("HOME")), m_old(qgetenv("HOME")) {}
    ~HomeGuard()
    {
        if (m_had)
            qputenv("HOME", m_old);
        else
            qunsetenv("HOME");
    }
    void set(const QString &home)
    {
        // A null string unsets HOME. An empty but non-null string sets it to empty.
        if (home.isNull())
            qunsetenv("HOME");
        else
            qputenv("HOME", QFile::encodeName(home));
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Run from its own folder (the build tree), the wizard's dialog first starts
// in that folder, the program directory. Installed, the program directory is
// the launcher's hidden per-user folder, elsewhere: the dialog first starts
// in the user's home, then in the folder of the file chosen last.
TEST_F(Step2Screen, TheDialogFirstStartsInTheHomeOnlyWhenInstalled)
{
    // Declared first, so HOME is restored even when an ASSERT leaves the test early.
    HomeGuard homeGuard;
    QTemporaryDir home, installed, links;
    const QString linkToProgram = links.filePath(QStringLiteral("bin"));
    // The link names the program directory through another path. The expectation for that case is
    // still programDir().
    ASSERT_TRUE(QFile::link(dir.path(), linkToProgram));
    struct Case
    {
        const char *what;
        QString executableFolder;
        QString home; // null: HOME unset
        bool inHome;
    };
    // Only an installed wizard with HOME naming an existing folder starts in the home. A null
    // executableFolder, an unset HOME or a HOME that is not a folder all fall back to
    // programDir().
    const Case cases[] = {
        {"executable folder not known", QString(), home.path(), false},
        {"beside the wizard", dir.path(), home.path(), false},
        {"beside the wizard, named through a link", linkToProgram, home.path(), false},
        {"installed", installed.path(), home.path(), true},
        {"installed, HOME unset", installed.path(), QString(), false},
        {"installed, HOME not a folder", installed.path(), files.filePath(QStringLiteral("none")),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        homeGuard.set(c.home);
        // Set before arrive() so this pass runs with this case's folder.
        setup().executableFolder = c.executableFolder;
        shell::Step2 *step2 = arrive();
        // Cleared so that requests[0] is this pass's request.
        dialog.requests.clear();
        dialog.answer = {};
        control<QPushButton>(step2, "SearchFile")->click();
        ASSERT_EQ(dialog.requests.size(), 1u);
        EXPECT_EQ(dialog.requests[0].initialDir,
                  c.inHome ? QDir::toNativeSeparators(home.path()) : programDir());
    }

    // After a choice is made in the installed case, the remembered folder wins over the home.
    homeGuard.set(home.path());
    setup().executableFolder = installed.path();
    shell::Step2 *step2 = arrive();
    choose(writeFirmware(files.filePath(QStringLiteral("chosen.p32")), 3));
    control<QPushButton>(step2, "SearchFile")->click();
    step2->Form_Load();
    dialog.requests.clear();
    dialog.answer = {};
    control<QPushButton>(step2, "SearchFile")->click();
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].initialDir, QDir::toNativeSeparators(files.path()));
}

TEST_F(Step2Screen, ACorruptFileStopsAtNextUntilChosenAgain)
{
    shell::Step2 *step2 = arrive();
    // The third argument makes a file that Next rejects as corrupt. Choosing it still enables
    // Next, because it is checked only when Next is pressed.
    const QString bad = writeFirmware(files.filePath(QStringLiteral("bad.p32")), 30, true);
    choose(bad);
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_EQ(page(step2), QStringLiteral("FileInfos.html"));
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
    control<QPushButton>(step2, "Next")->click();
    EXPECT_EQ(page(step2), QStringLiteral("Step2FileCorrupt.html"));
    shoot(step2, QStringLiteral("step2-corrupt"));
    // A rejected file shows its own page and no message box. Next stays disabled until the file is
    // chosen again.
    EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
    EXPECT_TRUE(step2->isVisible());
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QDir::toNativeSeparators(bad));
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
}

TEST_F(Step2Screen, NextNeedsAnExistingPlainFile)
{
    shell::Step2 *step2 = arrive();
    const QString hidden = writeFirmware(files.filePath(QStringLiteral(".hidden.p32")), 3);
    // An empty path, a missing file, a folder, a device and a dot-named file are all refused the
    // same way.
    for (const QString &path : {QString(), files.filePath(QStringLiteral("missing.p32")),
                                files.path(), QStringLiteral("/dev/null"), hidden}) {
        SCOPED_TRACE(path.toStdString());
        // Cleared each pass so that exactly one message is expected.
        messages.messages.clear();
        control<QLineEdit>(step2, "FileName")->setText(path);
        EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled()); // any change enables Next
        control<QPushButton>(step2, "Next")->click();
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text,
                  QStringLiteral("This file does not exists.\r\nPlease, choose another one."));
        EXPECT_FALSE(control<QPushButton>(step2, "Next")->isEnabled());
        EXPECT_TRUE(step2->isVisible());
    }
}

TEST_F(Step2Screen, ATypedValidPathGoesOnWithoutAnInformationPage)
{
    shell::Step2 *step2 = arrive();
    const QString p32 = writeFirmware(files.filePath(QStringLiteral("typed.p32")), 10);
    // A typed path goes through Next without a dialog.
    control<QLineEdit>(step2, "FileName")->setText(p32);
    control<QPushButton>(step2, "Next")->click();
    EXPECT_TRUE(step2->isHidden());
    EXPECT_TRUE(wizard->step3()->isVisible());
    // A typed path writes no information page and no settings file.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("FileInfos.html"))));
    EXPECT_FALSE(QFile::exists(ini()));
}

TEST_F(Step2Screen, AnInformationPageThatCannotBeWrittenIsReportedAndTheScreenGoesOn)
{
    shell::Step2 *step2 = arrive();
    // A program directory that does not exist, with a trailing separator, so the information page
    // cannot be written there.
    wizard->setProgramDirectory(dir.filePath(QStringLiteral("no-such-folder")) + QDir::separator());
    const QString p32 = writeFirmware(files.filePath(QStringLiteral("ok.p32")), 10);
    choose(p32);
    control<QPushButton>(step2, "SearchFile")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].icon, shell::MessageService::Icon::Critical);
    // The failure raises one Critical message but does not block the file: Next stays enabled and
    // the name is shown.
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), QDir::toNativeSeparators(p32));
}

TEST_F(Step2Screen, MarkupInAHeaderValueStaysInsideThePane)
{
    shell::Step2 *step2 = arrive();
    QByteArray bytes;
    firmware::FirHeaderFields fields;
    // The name carries a link, a picture outside the program directory and a script.
    fields.name =
        "<a href='http://example.com/'>link</a><img src='/etc/hostname'><script>x()</script>";
    firmware::buildFirHeader(fields, &bytes);
    // The header bytes are followed by scrambled records, which makes a complete .fir file.
    bytes += firmware::scrambledRecords(payload(2));
    const QString fir = files.filePath(QStringLiteral("markup.fir"));
    QFile f(fir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    choose(fir);
    control<QPushButton>(step2, "SearchFile")->click();
    // Shown as markup: the link is a link, the script text is not run.
    EXPECT_TRUE(control<shell::BrowserPane>(step2, "WebBrowser")
                    ->toHtml()
                    .contains(QStringLiteral("href=\"http://example.com/\"")));
    // Nothing outside the program directory is loaded: a picture the pane
    // refuses is answered by a transparent dot, the page's own is given.
    auto imageSize = [&](const QUrl &url) {
        return qvariant_cast<QImage>(control<shell::BrowserPane>(step2, "WebBrowser")
                                         ->loadResource(QTextDocument::ImageResource, url))
            .size();
    };
    // A local file outside the program directory and a remote URL both give a 1 x 1 image. A
    // picture named relative to the program directory loads at its real size.
    EXPECT_EQ(imageSize(QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))), QSize(1, 1));
    EXPECT_EQ(imageSize(QUrl(QStringLiteral("http://example.com/x.png"))), QSize(1, 1));
    EXPECT_GT(imageSize(QUrl(QStringLiteral("Rodar2.jpg"))).width(), 1);
    // A click on the link does not take the pane away.
    emit control<shell::BrowserPane>(step2, "WebBrowser")
        ->anchorClicked(QUrl(QStringLiteral("http://example.com/")));
    EXPECT_EQ(page(step2), QStringLiteral("FileInfos.html"));
    EXPECT_FALSE(control<shell::BrowserPane>(step2, "WebBrowser")->openLinks());
}

// Laying out thousands of nested tables overflows the stack of Qt's text
// layout: the remembered file would then crash the wizard at every start.
TEST_F(Step2Screen, ARememberedHeaderNestedThousandsDeepShowsAsText)
{
    firmware::FirHeaderFields fields;
    // 5000 nested tables, far deeper than the text layout can handle.
    fields.name = QByteArray("<table>").repeated(5000);
    fields.revision = "<b>2.41</b>";
    QByteArray bytes;
    // An empty return means the header was built without complaint.
    ASSERT_TRUE(firmware::buildFirHeader(fields, &bytes).isEmpty());
    bytes += firmware::scrambledRecords(payload(2));
    const QString fir = files.filePath(QStringLiteral("nested.fir"));
    QFile f(fir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Remembered beforehand, so the deep header is shown as soon as Step 2 loads.
    ASSERT_TRUE(firmware::WriteSetting(QStringLiteral("FileData"), QStringLiteral("File"),
                                       QDir::toNativeSeparators(fir), ini()));

    shell::Step2 *step2 = arrive();
    step2->Form_Load();
    auto *pane = control<shell::BrowserPane>(step2, "WebBrowser");
    EXPECT_EQ(page(step2), QStringLiteral("FileInfos.html"));
    // grab() and document()->size() force painting and the full layout, which is where the nesting
    // would crash.
    pane->grab();
    pane->document()->size(); // lays the whole page out
    const QString text = pane->toPlainText();
    // The nested name shows as literal text, while the bold revision is still rendered as markup.
    EXPECT_TRUE(text.contains(QStringLiteral("Firmware Name: <table><table><table>")))
        << text.left(200).toStdString();
    // The other values are markup as before.
    EXPECT_TRUE(text.contains(QStringLiteral("Firmware Revision: 2.41")));
    EXPECT_TRUE(pane->toHtml().contains(QStringLiteral("font-weight")));
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());

    // Whatever page the pane is given, nesting like that is shown as text.
    const QString deep = dir.filePath(QStringLiteral("Deep.html"));
    QFile d(deep);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    // 3000 nested list items in a page that is not an information page.
    d.write("<p>Deep</p>" + QByteArray("<ul><li>").repeated(3000));
    d.close();
    pane->Navigate(deep);
    pane->grab();
    EXPECT_TRUE(pane->toPlainText().startsWith(QStringLiteral("<p>Deep</p><ul><li>")));
}

TEST_F(Step2Screen, BackAlwaysLeadsToStep1WithAnEmptyStatus)
{
    shell::Step2 *step2 = arrive();
    shell::Step1 *step1 = wizard->step1();
    // Step 1 is hidden and holds a stale status before Back is pressed.
    step1->hide();
    control<QLabel>(step1, "ScanStatus")->setText(QStringLiteral("something"));
    control<QPushButton>(step2, "Back")->click();
    EXPECT_TRUE(step2->isHidden());
    EXPECT_TRUE(step1->isVisible());
    // Back clears ScanStatus whatever it held.
    EXPECT_TRUE(control<QLabel>(step1, "ScanStatus")->text().isEmpty());
}

} // namespace
