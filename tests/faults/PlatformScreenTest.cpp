// What the screens make of failures of the platform: a port that another
// program holds or that the user may not open, an adapter pulled out during
// the search or the transfer, a firmware file made unreadable or replaced
// between Next and Update, a program directory that cannot be written or is
// gone, instruction pages that are missing. Each ends in a plain message on
// a screen that still works, and the settings file keeps what it held.
#include "FaultScreens.h"
#include "reflash/Reflasher.h"
#include "serial/QtSerialBackend.h"

#include <QSerialPort>

#include <optional>

#include <pty.h>
#include <sys/stat.h>

using namespace zudezir;
using namespace zudezir::testing;
using serial::PortError;

namespace {

// ---------------------------------------------------------------- Update

class UpdateFailure;

struct UpdateFault
{
    const char *name;
    // What the printer on COM1 does.
    std::function<void(sim::Options &)> printer;
    // What happens between Next and Update.
    std::function<void(UpdateFailure &)> arrange;
    bool asNobody; // Update runs with the file access of an ordinary user
    QString page;
    QString reason; // a piece of the message box
};

class UpdateFailure : public FaultScreens, public ::testing::WithParamInterface<UpdateFault>
{
public:
    // Replaces the firmware file by something else under the same name.
    void replaceFirmware(const std::function<void(const QString &)> &make)
    {
        QFile::remove(firmware);
        make(firmware);
    }
    void failOpen(PortError::Kind kind, const QString &reason)
    {
        line->failOpen(VirtualRig::device(1), PortError(kind, VirtualRig::device(1), reason));
    }
};

TEST_P(UpdateFailure, EndsInAPlainMessageAndRetryWorks)
{
    const UpdateFault &row = GetParam();
    sim::Options printer;
    row.printer(printer);
    shell::Step3 *s = reachStep3(printer);
    row.arrange(*this);

    {
        FifoGuard guard(firmware);
        if (row.asNobody) {
            AsNobody nobody;
            control<QPushButton>(s, "Reflash")->click();
        } else {
            control<QPushButton>(s, "Reflash")->click();
        }
        EXPECT_FALSE(guard.rescued()) << "the update blocked on the file";
    }

    expectRetryState(row.page);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].icon, shell::MessageService::Icon::Critical);
    EXPECT_TRUE(messages.messages[0].text.contains(row.reason))
        << messages.messages[0].text.toStdString();
    expectSettingsKept();

    // The cause goes away; the same program finishes the update.
    line->failOpen(VirtualRig::device(1), std::nullopt);
    QFileInfo now(firmware);
    if (now.isDir())
        QDir(firmware).removeRecursively();
    else
        QFile::remove(firmware);
    writeFirmware(firmware, Records);
    retryAndFinish();
    expectSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(
    Platform, UpdateFailure,
    ::testing::Values(
        UpdateFault{"PortHeldByAnotherProgram", [](sim::Options &) {},
                    [](UpdateFailure &f) {
                        f.failOpen(PortError::Kind::Busy,
                                   QStringLiteral("vcom1 is in use by another program"));
                    },
                    false, QStringLiteral("Step3Err1.html"),
                    QStringLiteral("COM1 (vcom1): vcom1 is in use by another program")},
        UpdateFault{"NoPermissionForThePort", [](sim::Options &) {},
                    [](UpdateFailure &f) {
                        f.failOpen(PortError::Kind::PermissionDenied,
                                   QStringLiteral("no permission to open vcom1"));
                    },
                    false, QStringLiteral("Step3Err1.html"),
                    QStringLiteral("COM1 (vcom1): no permission")},
        UpdateFault{"AdapterUnpluggedMidTransfer", [](sim::Options &o) { o.dropAfterRecord = 12; },
                    [](UpdateFailure &) {}, false, QStringLiteral("Step3Err2.html"),
                    // Named like every port failure.
                    QStringLiteral("COM1 (vcom1): vcom1 stopped working")},
        UpdateFault{"FileMadeUnreadable", [](sim::Options &) {},
                    [](UpdateFailure &f) {
                        QFile::setPermissions(f.firmware, QFileDevice::Permissions());
                        // The ordinary user must reach the file's folder and
                        // the pages.
                        ::chmod(QFile::encodeName(f.files.path()).constData(), 0755);
                        ::chmod(QFile::encodeName(f.programPath()).constData(), 0755);
                    },
                    true, QStringLiteral("Step3Err1.html"), QStringLiteral("Permission denied")},
        UpdateFault{
            "FileReplacedByAFolder", [](sim::Options &) {},
            [](UpdateFailure &f) { f.replaceFirmware([](const QString &p) { QDir().mkpath(p); }); },
            false, QStringLiteral("Step3Err1.html"), QStringLiteral("not a regular file")},
        UpdateFault{"FileReplacedByAFifo", [](sim::Options &) {},
                    [](UpdateFailure &f) {
                        f.replaceFirmware([](const QString &p) {
                            ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
                        });
                    },
                    false, QStringLiteral("Step3Err1.html"), QStringLiteral("not a regular file")},
        // A file the system opens but cannot read: /proc/self/mem has no
        // page at offset 0, so the first read fails.
        UpdateFault{"FileThatCannotBeRead", [](sim::Options &) {},
                    [](UpdateFailure &f) {
                        f.replaceFirmware([](const QString &p) {
                            QFile::link(QStringLiteral("/proc/self/mem"), p);
                        });
                    },
                    false, QStringLiteral("Step3Err1.html"), QStringLiteral("cannot read")}),
    [](const ::testing::TestParamInfo<UpdateFault> &p) { return std::string(p.param.name); });

// A firmware file rewritten while the transfer runs: the records that went
// out are the checked ones, the change is found before a changed record
// leaves, and Step 3 shows the transfer failure with the reason.
TEST_F(FaultScreens, AFileChangedDuringTheTransferEndsInATransferFailure)
{
    // More records than one block of the check holds (64 KiB), so that the
    // transfer reads the file again after it has started.
    constexpr int Many = 6000;
    writeFirmware(firmware, Many);
    QByteArray checked;
    {
        QFile f(firmware);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        checked = f.readAll();
    }
    shell::Step3 *s = reachStep3();
    PrinterPeer &printer = plugPrinter(1);
    bool changed = false;
    printer.model().setBeforeAnswer([&](sim::Step step, int record) {
        if (changed || step != sim::Step::Record || record != 10) return;
        QFile f(firmware);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() - 5));
        ASSERT_TRUE(f.putChar('\x5A'));
        changed = true;
    });

    control<QPushButton>(s, "Reflash")->click();
    EXPECT_TRUE(changed);
    expectRetryState(QStringLiteral("Step3Err2.html"));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("the file changed after it was checked: choose it again"));
    const QByteArray received = printer.model().receivedBytes();
    const QByteArray sent =
        received.mid(received.indexOf(reflash::Reflasher::accessSequence()) + 13);
    EXPECT_GT(sent.size(), 10 * 13);
    EXPECT_LT(sent.size(), checked.size() - 13);
    EXPECT_TRUE(checked.startsWith(sent)) << "a record that was not checked went out";

    writeFirmware(firmware, Records);
    retryAndFinish();
}

// A real port that another program holds (one that locks the device, as
// serial programs do): the search names it with the reason, and once the
// other program lets go the next search uses it.
TEST_F(FaultScreens, ARealPortHeldByAnotherProgramIsNamedUntilItIsFree)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const QString device = QString::fromLocal8Bit(name);
    QSerialPort other(device);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();

    shell::WizardSetup setup;
    setup.services.messages = &messages;
    setup.services.fileDialog = &dialog;
    setup.services.endProgram = [] {};
    // The real port object on a real device, in virtual time.
    auto ownClock = std::make_unique<serial::VirtualClock>();
    ownClock->setPumpQtEvents(true);
    session::Session session(std::make_unique<serial::QtSerialBackend>(), serial::PortMap({device}),
                             std::move(ownClock));
    setup.session = &session;
    wizard = std::make_unique<shell::Wizard>(setup);
    shell::Step1 *step1 = wizard->step1();
    wizard->show(step1);

    control<QPushButton>(step1, "Start")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    const QString text = messages.messages[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("COM1 (%1)").arg(device))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("in use by another program"))) << text.toStdString();
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    EXPECT_TRUE(control<QPushButton>(step1, "Start")->isEnabled());

    other.close();
    messages.messages.clear();
    control<QPushButton>(step1, "Start")->click();
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(control<QLabel>(wizard->portSelection(), "DetectedPrinter")->text(),
              QStringLiteral("No printer found"));
    EXPECT_FALSE(wizard->session().comm().PortOpen());
    wizard.reset();
    ::close(master);
    ::close(slave);
}

// An adapter pulled out while the search runs: the search says which port
// went, and finds the printer once it is back.
TEST_F(FaultScreens, AnAdapterPulledOutDuringTheSearchIsNamed)
{
    sim::Options dropping;
    dropping.faults = {{sim::Step::Wake, sim::FaultKind::DropLink}};
    plugPrinter(1, dropping);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("COM1")));
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("disappeared")));
    EXPECT_EQ(pageOf(control<shell::BrowserPane>(step1, "WebBrowser")),
              QStringLiteral("Step1NotFound.html"));

    plugPrinter(1);
    messages.messages.clear();
    control<QPushButton>(step1, "Start")->click();
    EXPECT_TRUE(wizard->step2()->isVisible());
}

// ------------------------------------------------------- program directory

struct DirectoryFault
{
    const char *name;
    // Done once Step 1 is up.
    std::function<void(FaultScreens &)> arrange;
    // The rest runs as an ordinary user, who may not write where root may.
    bool asNobody;
    // What can still be done there: show the instruction pages, write the
    // information page, store the choice in the settings file.
    bool pagesThere;
    bool infoPageWritten;
    bool settingsWritten;
};

class ProgramDirectory : public FaultScreens, public ::testing::WithParamInterface<DirectoryFault>
{
};

// The whole road, Browse included, with a program directory that is not as
// it should be: whatever cannot be written is said once, the settings file
// is never damaged, and the update goes through.
TEST_P(ProgramDirectory, TheRoadStillLeadsToAFinishedUpdate)
{
    const DirectoryFault &row = GetParam();
    plugPrinter(1);
    shell::Step1 *step1 = startAtStep1();
    const QString chosen = writeFirmware(files.filePath(QStringLiteral("other.fir")), 12);
    row.arrange(*this);
    // What stands at the settings path: a link stays a link, a file keeps
    // its mode.
    struct stat settingsBefore = {};
    const bool settingsThere =
        ::lstat(QFile::encodeName(settings).constData(), &settingsBefore) == 0;
    std::optional<AsNobody> nobody;
    if (row.asNobody) nobody.emplace();

    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *step2 = wizard->step2();
    ASSERT_TRUE(step2->isVisible());
    messages.messages.clear();

    dialog.answer = {chosen, files.path()};
    control<QPushButton>(step2, "SearchFile")->click();
    EXPECT_EQ(control<QLineEdit>(step2, "FileName")->text(), chosen);
    EXPECT_TRUE(control<QPushButton>(step2, "Next")->isEnabled());
    if (row.infoPageWritten) {
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_EQ(pageOf(control<shell::BrowserPane>(step2, "WebBrowser")),
                  QStringLiteral("FileInfos.html"));
    } else {
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_TRUE(messages.messages[0].text.startsWith(
            QStringLiteral("The information page cannot be written:")))
            << messages.messages[0].text.toStdString();
    }
    if (row.settingsWritten) {
        EXPECT_TRUE(settingsNow().contains("File=" + QFile::encodeName(chosen)));
        expectSettingsKept();
    } else if (QFile::exists(settings)) {
        EXPECT_EQ(settingsNow(), originalSettings);
    }
    if (settingsThere) {
        struct stat settingsAfter = {};
        ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &settingsAfter), 0);
        EXPECT_EQ(settingsAfter.st_mode, settingsBefore.st_mode);
        EXPECT_EQ(settingsAfter.st_uid, settingsBefore.st_uid);
    }

    messages.messages.clear();
    control<QPushButton>(step2, "Next")->click();
    shell::Step3 *s = wizard->step3();
    ASSERT_TRUE(s->isVisible());
    EXPECT_TRUE(messages.messages.empty());
    const bool notice = control<shell::BrowserPane>(s, "WebBrowser")
                            ->toPlainText()
                            .startsWith(QStringLiteral("This page cannot be shown."));
    EXPECT_EQ(notice, !row.pagesThere);
    if (notice) {
        EXPECT_TRUE(control<shell::BrowserPane>(s, "WebBrowser")
                        ->toPlainText()
                        .contains(QStringLiteral("Step3.html")));
    }
    control<QPushButton>(s, "Reflash")->click();
    EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")),
              QStringLiteral("Step3Fin.html"));
    EXPECT_FALSE(wizard->session().comm().PortOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Platform, ProgramDirectory,
    ::testing::Values(
        DirectoryFault{"ReadOnly",
                       [](FaultScreens &f) {
                           ::chmod(QFile::encodeName(f.programPath()).constData(), 0555);
                           ::chmod(QFile::encodeName(f.files.path()).constData(), 0755);
                       },
                       true, true, false, false},
        // The settings file cannot be written as it stands: the wizard goes
        // on as in a read-only folder, and nothing is written, not even by
        // root (who runs this).
        DirectoryFault{"SettingsFileIsALink",
                       [](FaultScreens &f) {
                           const QString target = f.files.filePath(QStringLiteral("target.ini"));
                           QFile out(target);
                           ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                           f.originalSettings = "[FileData]\r\nFile=/elsewhere.fir\r\n";
                           out.write(f.originalSettings);
                           out.close();
                           QFile::remove(f.settings);
                           ASSERT_TRUE(QFile::link(target, f.settings));
                       },
                       false, true, true, false},
        DirectoryFault{"SettingsFileIsReadOnly",
                       [](FaultScreens &f) {
                           f.writeSettings("[FileData]\r\nFile=/kept.fir\r\n");
                           ::chmod(QFile::encodeName(f.settings).constData(), 0444);
                       },
                       false, true, true, false},
        DirectoryFault{"Missing",
                       [](FaultScreens &f) {
                           // Deleted while the program runs in it.
                           QDir(f.programPath()).removeRecursively();
                       },
                       false, false, false, false},
        DirectoryFault{"WithoutItsPages",
                       [](FaultScreens &f) {
                           for (const QString &page :
                                QDir(f.programPath()).entryList({QStringLiteral("*.html")}))
                               QFile::remove(f.programPath(page));
                       },
                       false, false, true, true}),
    [](const ::testing::TestParamInfo<DirectoryFault> &p) { return std::string(p.param.name); });

// A missing page shows a notice that names it, on every screen, and the
// screen around it works as usual.
TEST_F(FaultScreens, MissingPagesShowANoticeThatNamesThem)
{
    for (const QString &page : QDir(dir.path()).entryList({QStringLiteral("*.html")}))
        QFile::remove(dir.filePath(page));
    plugSilent(1);
    shell::Step1 *step1 = startAtStep1();
    auto notice = [](shell::BrowserPane *pane, const char *page) {
        const QString text = pane->toPlainText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("This page cannot be shown.")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(page))) << text.toStdString();
    };
    notice(control<shell::BrowserPane>(step1, "WebBrowser"), "Step1.html");
    control<QPushButton>(step1, "Start")->click();
    notice(control<shell::BrowserPane>(step1, "WebBrowser"), "Step1NotFound.html");
    control<QPushButton>(step1, "ManualDetect")->click();
    notice(control<shell::BrowserPane>(wizard->portSelection(), "WebBrowser"), "Step1bis.html");
    EXPECT_TRUE(control<QPushButton>(wizard->portSelection(), "DetectSerialPrinter")->isEnabled());
}

} // namespace
