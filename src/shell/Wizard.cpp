#include "shell/Wizard.h"

#include "shell/Geometry.h"
#include "shell/PortSelection.h"
#include "shell/SplashScreen.h"
#include "shell/Step1.h"
#include "shell/Step2.h"
#include "shell/Step3.h"

#include <QDir>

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
    if (!m_setup.services.messages) m_setup.services.messages = desktop.messages;
    if (!m_setup.services.fileDialog) m_setup.services.fileDialog = desktop.fileDialog;
    if (!m_setup.services.endProgram) m_setup.services.endProgram = desktop.endProgram;
}

Wizard::~Wizard()
{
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

void Wizard::show(QWidget *screen)
{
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
    // Release the line first; the printer keeps whatever state the
    // interrupted exchange left it in.
    if (m_step1) m_session->releasePort();
    m_session->releaseClaim();
    m_setup.services.endProgram();
}

void Wizard::start()
{
    SplashScreen *splash = splashScreen();
    splash->show();
}

} // namespace zudezir::shell
