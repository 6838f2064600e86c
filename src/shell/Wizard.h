// The wizard's screens: single instances, created and loaded on first use,
// afterwards only hidden and shown, for the whole run.
#pragma once

#include "serial/DelayClock.h"
#include "serial/PortMap.h"
#include "serial/SerialBackend.h"
#include "shell/Services.h"
#include "shell/SubMain.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace zudezir::shell {

class SplashScreen;
class Step1;
class PortSelection;
class Step2;
class Step3;

struct WizardSetup
{
    Services services;
    // The serial line and the delay clock that Step 1 owns; the real ones
    // unless a test hands in virtual ones.
    std::function<std::unique_ptr<serial::SerialBackend>()> makeBackend;
    std::function<std::unique_ptr<serial::DelayClock>()> makeClock;
    // Port map; empty means the machine's (ZUDEZIR_PORTS or default order).
    std::function<serial::PortMap()> makePortMap;
};

class Wizard
{
public:
    explicit Wizard(WizardSetup setup);
    ~Wizard();

    SubMain &state() { return m_state; }
    Services &services() { return m_setup.services; }
    const WizardSetup &setup() const { return m_setup; }

    // Each accessor loads its screen on first use (its Form_Load runs then).
    SplashScreen *splashScreen();
    Step1 *step1();
    PortSelection *portSelection();
    Step2 *step2();
    Step3 *step3();
    bool portSelectionLoaded() const { return m_portSelection != nullptr; }
    bool step2Loaded() const { return m_step2 != nullptr; }
    bool step3Loaded() const { return m_step3 != nullptr; }

    // Shows a screen: loads it if needed, centres it on its first showing.
    void show(QWidget *screen);
    void endProgram();

    // Starts the program: the splash, then Step 1.
    void start();

private:
    WizardSetup m_setup;
    SubMain m_state;
    std::unique_ptr<SplashScreen> m_splash;
    std::unique_ptr<Step1> m_step1;
    std::unique_ptr<PortSelection> m_portSelection;
    std::unique_ptr<Step2> m_step2;
    std::unique_ptr<Step3> m_step3;
};

} // namespace zudezir::shell
