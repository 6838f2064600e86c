#include "shell/Wizard.h"

#include "shell/Geometry.h"
#include "shell/PortSelection.h"
#include "shell/SplashScreen.h"
#include "shell/Step1.h"
#include "shell/Step2.h"
#include "shell/Step3.h"

#include <QApplication>
#include <QDir>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <csignal>

namespace zudezir::shell {

Wizard::Wizard(WizardSetup setup) : m_setup(std::move(setup))
{
    useScreenLook();
    if (m_setup.session) {
        m_session = m_setup.session;
    } else {
        m_ownSession = std::make_unique<session::Session>();
        m_session = m_ownSession.get();
    }
    Services &desktop = desktopServices();
    if (!m_setup.services.endProgramWith && m_setup.services.endProgram)
        m_setup.services.endProgramWith = [end = m_setup.services.endProgram](int) { end(); };
    if (!m_setup.services.endProgramWith) m_setup.services.endProgramWith = desktop.endProgramWith;
    if (!m_setup.services.messages) m_setup.services.messages = desktop.messages;
    if (!m_setup.services.fileDialog) m_setup.services.fileDialog = desktop.fileDialog;
    if (!m_setup.services.endProgram) m_setup.services.endProgram = desktop.endProgram;
}

Wizard::~Wizard()
{
    m_watching = false;
    // Screens borrow the session and each other: they go first, the
    // screens that reach back to Step 1 before it.
    m_step3.reset();
    m_step2.reset();
    m_portSelection.reset();
    m_step1.reset();
    m_splash.reset();
}

SplashScreen *Wizard::splashScreen()
{
    if (!m_splash) {
        m_splash = std::make_unique<SplashScreen>(*this);
        m_splash->Form_Load();
    }
    return m_splash.get();
}

Step1 *Wizard::step1()
{
    if (!m_step1) {
        m_step1 = std::make_unique<Step1>(*this);
        m_step1->Form_Load();
    }
    return m_step1.get();
}

PortSelection *Wizard::portSelection()
{
    if (!m_portSelection) {
        m_portSelection = std::make_unique<PortSelection>(*this);
        m_portSelection->Form_Load();
    }
    return m_portSelection.get();
}

Step2 *Wizard::step2()
{
    if (!m_step2) {
        m_step2 = std::make_unique<Step2>(*this);
        m_step2->Form_Load();
    }
    return m_step2.get();
}

Step3 *Wizard::step3()
{
    if (!m_step3) {
        m_step3 = std::make_unique<Step3>(*this);
        m_step3->Form_Load();
    }
    return m_step3.get();
}

void Wizard::takeProgramDirectory()
{
    m_programDirectory = QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator();
}

namespace {

// The update record's words for the end of an update cut short, and the
// status the program then ends with (as zudezir-cli flash after a signal;
// 1 for a closed window, which has no signal).
constexpr int WindowClosedStatus = 1;

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
#ifdef SIGQUIT
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
#endif
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

void Wizard::show(QWidget *screen)
{
    // A window can go without being closed (its native window destroyed by
    // another program): the program must not stay behind with none.
    screen->winId();
    if (QWindow *window = screen->windowHandle()) window->installEventFilter(this);
    screen->show();
    screen->raise();
    screen->activateWindow();
}

void Wizard::backToStep1(QWidget *from)
{
    // Leaving the update it detected for: the printer's port is free for
    // another program (the command-line tool) until the next detection.
    m_session->releaseClaim();
    from->hide();
    Step1 *screen = step1();
    screen->clearStatus();
    show(screen);
}

void Wizard::endProgram()
{
    requestEnd(QStringLiteral("interrupted: window closed"), WindowClosedStatus);
}

void Wizard::endOnSignal(int signal)
{
    requestEnd(QStringLiteral("interrupted: ") + signalName(signal), 128 + signal);
}

void Wizard::requestEnd(const QString &reason, int status)
{
    const bool updating = m_step3 && m_step3->updating();
    if (!updating) {
        // Between two exchanges the end needs nothing: the status is the
        // signal's, or 0 for Exit and a closed window.
        m_endStatus = status == WindowClosedStatus ? 0 : status;
        endNow();
        m_endStatus = -1; // only where the end is not carried out (tests)
        return;
    }
    if (!endRequested()) {
        m_endReason = reason;
        m_endStatus = status;
    }
    // The screens go at once; the update stops before its next record and
    // Step 3 then calls updateStopped(). A message box of the update (an
    // error code) would hold the end until someone closed it.
    if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
    for (QWidget *screen : std::initializer_list<QWidget *>{
             m_splash.get(), m_step1.get(), m_portSelection.get(), m_step2.get(), m_step3.get()})
        if (screen) screen->hide();
}

void Wizard::updateStopped()
{
    if (!endRequested()) return;
    endNow();
}

void Wizard::endNow()
{
    // Release the line first; the printer keeps whatever state the
    // interrupted exchange left it in.
    if (m_step1) m_session->releasePort();
    m_session->releaseClaim();
    if (m_endStatus > 0)
        m_setup.services.endProgramWith(m_endStatus);
    else
        m_setup.services.endProgram();
}

bool Wizard::eventFilter(QObject *watched, QEvent *event)
{
    if (m_watching && event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        m_watching = false;
        endProgram();
    }
    return QObject::eventFilter(watched, event);
}

void Wizard::start()
{
    SplashScreen *splash = splashScreen();
    splash->winId();
    if (QWindow *window = splash->windowHandle()) window->installEventFilter(this);
    splash->show();
}

} // namespace zudezir::shell
