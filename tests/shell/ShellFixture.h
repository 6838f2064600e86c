// The wizard on the offscreen platform, in virtual time, with printer models
// on virtual ports, message boxes recorded instead of shown, a scripted open
// dialog, and the end of the program recorded instead of carried out.
#pragma once

#include "VirtualRig.h"
#include "shell/PortSelection.h"
#include "shell/SplashScreen.h"
#include "shell/Step1.h"
#include "shell/Step2.h"
#include "shell/Step3.h"
#include "shell/Wizard.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace zudezir::testing {

// A control of a screen, found by its name as the user finds it by its
// place: the screens keep their controls to themselves.
template <class Control> Control *control(QObject *screen, const QString &name)
{
    auto *found = screen->findChild<Control *>(name, Qt::FindChildrenRecursively);
    if (!found) throw std::logic_error("no control " + name.toStdString());
    return found;
}

inline QApplication &guiApp()
{
    static int argc = 1;
    static char name[] = "test_shell";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// The program directory: a copy of the built pages in a folder of the
// test's own, made the working directory while the test runs.
inline void enterProgramDirectory(const QTemporaryDir &dir)
{
    const QString bin = qEnvironmentVariable("ZUDEZIR_BIN");
    for (const QString &page :
         QDir(bin).entryList({QStringLiteral("*.html"), QStringLiteral("*.jpg")}))
        if (page != QLatin1String("FileInfos.html"))
            QFile::copy(bin + QLatin1Char('/') + page, dir.filePath(page));
    QDir::setCurrent(dir.path());
}

struct RecordedMessage
{
    shell::MessageService::Icon icon;
    QString text;
    QString shownOver; // the window title of the parent
};

class RecordingMessages : public shell::MessageService
{
public:
    void show(QWidget *parent, Icon icon, const QString &text) override
    {
        messages.push_back({icon, text, parent ? parent->windowTitle() : QString()});
        if (onShow) onShow(text);
    }
    std::vector<RecordedMessage> messages;
    std::function<void(const QString &)> onShow;
};

class ScriptedDialog : public shell::FileDialogService
{
public:
    shell::OpenFileResult getOpenFileName(QWidget *, const shell::OpenFileRequest &request) override
    {
        requests.push_back(request);
        return answer;
    }
    shell::OpenFileResult answer;
    std::vector<shell::OpenFileRequest> requests;
};

class ShellTest : public ::testing::Test
{
protected:
    ShellTest()
    {
        guiApp();
        m_oldDir = QDir::currentPath();
        enterProgramDirectory(dir);

        shell::WizardSetup setup;
        setup.services.messages = &messages;
        setup.services.fileDialog = &dialog;
        setup.services.endProgram = [this] { ++programEnded; };
        // The screens run their own event handlers inside every wait.
        rig.clock.setPumpQtEvents(true);
        setup.session = &rig.session;
        m_setup = std::move(setup);
    }
    ~ShellTest() override
    {
        wizard.reset();
        QDir::setCurrent(m_oldDir);
    }

    // What is plugged into which port.
    PrinterPeer &plugPrinter(int port, sim::Options options = {})
    {
        return rig.plugPrinter(port, std::move(options));
    }
    SilentPeer &plugSilent(int port) { return rig.plugSilent(port); }

    // With ZUDEZIR_SCREENSHOTS=<folder>, saves what the user would see.
    static void shoot(QWidget *w, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ZUDEZIR_SCREENSHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Starts the wizard straight at Step 1 (the splash has its own test).
    shell::Step1 *startAtStep1()
    {
        wizard = std::make_unique<shell::Wizard>(m_setup);
        shell::Step1 *step1 = wizard->step1();
        wizard->show(step1);
        return step1;
    }

    QString programDir() const { return QDir::toNativeSeparators(dir.path()) + QDir::separator(); }
    // What the next start gives the wizard.
    shell::WizardSetup &setup() { return m_setup; }

    QTemporaryDir dir;
    RecordingMessages messages;
    ScriptedDialog dialog;
    int programEnded = 0;
    // Nothing plugged in until a test says so; the wizard borrows its session.
    VirtualRig rig{std::initializer_list<int>{}};
    serial::VirtualClock *clock = &rig.clock;
    serial::VirtualSerialBackend *line = rig.line;

private:
    QString m_oldDir;
    shell::WizardSetup m_setup;

protected:
    std::unique_ptr<shell::Wizard> wizard;
};

} // namespace zudezir::testing
