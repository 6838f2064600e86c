// The wizard's screens: single instances, created and loaded on first use,
// afterwards only hidden and shown, for the whole run.
#pragma once

#include "detect/Detection.h"
#include "session/Session.h"
#include "shell/Services.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace zudezir::shell {

class SplashScreen;
class Step1;
class PortSelection;
class Step2;
class Step3;

struct WizardSetup
{
    Services services;
    // The session the screens share, borrowed for the wizard's lifetime;
    // null makes the real one (the machine's serial ports, the real clock).
    session::Session *session = nullptr;
    // The folder the wizard's executable lies in. When the program
    // directory is another one (installed, the launcher's per-user folder),
    // the open dialog first starts in the user's home; empty: never.
    QString executableFolder;
};

class Wizard : public QObject
{
public:
    explicit Wizard(WizardSetup setup);
    ~Wizard() override;

    // The port object and the clock that every screen borrows.
    session::Session &session() { return *m_session; }
    // What the last detection found (the search of Step 1 or Detect Printer),
    // for Step 2's Next and the update of Step 3; empty when it found none.
    std::optional<detect::Detection> &detection() { return m_detection; }
    Services &services() { return m_setup.services; }
    const QString &executableFolder() const { return m_setup.executableFolder; }

    // The working directory when Step 1 loads, with a separator appended
    // unconditionally: the pages, the settings file and the information
    // page all live there.
    void takeProgramDirectory();
    void setProgramDirectory(const QString &directory) { m_programDirectory = directory; }
    const QString &programDirectory() const { return m_programDirectory; }
    QString path(const QString &fileName) const { return m_programDirectory + fileName; }

    // Each accessor loads its screen on first use (its Form_Load runs then).
    SplashScreen *splashScreen();
    Step1 *step1();
    PortSelection *portSelection();
    Step2 *step2();
    Step3 *step3();
    bool portSelectionLoaded() const { return m_portSelection != nullptr; }
    bool step2Loaded() const { return m_step2 != nullptr; }
    bool step3Loaded() const { return m_step3 != nullptr; }

    // Shows a screen: centres it on its first showing.
    void show(QWidget *screen);
    // Back to Step 1 from a later screen, with its status line cleared.
    void backToStep1(QWidget *from);
    // Exit, or a window closed (or gone): the program ends at once, without
    // a question. During an update the screens go at once, but the program
    // ends only once the record on the line has had its answer, the port is
    // released and the update is recorded as "interrupted: window closed".
    void endProgram();
    // A signal (SIGTERM at a shutdown, SIGHUP at a logout, SIGINT, SIGQUIT):
    // as a closed window, the program then ending with 128 + its number.
    // The first request to end stands.
    void endOnSignal(int signal);
    // What Step 3 asks between two records: whether the program is to end,
    // why in the update record's words, and with which status.
    bool endRequested() const { return m_endStatus >= 0; }
    const QString &endReason() const { return m_endReason; }
    int endStatus() const { return m_endStatus; }
    // Step 3 has stopped its update and recorded it: the program ends now.
    void updateStopped();

    // Starts the program: the splash, then Step 1.
    void start();

private:
    void requestEnd(const QString &reason, int status);
    void endNow();
    bool eventFilter(QObject *watched, QEvent *event) override;

    WizardSetup m_setup;
    QString m_endReason;
    int m_endStatus = -1;   // -1 while nothing asks the program to end
    bool m_watching = true; // false once the screens go with the wizard
    // Declared before the screens, which borrow it: it goes after them.
    std::unique_ptr<session::Session> m_ownSession;
    session::Session *m_session = nullptr;
    QString m_programDirectory;
    std::optional<detect::Detection> m_detection;
    std::unique_ptr<SplashScreen> m_splash;
    std::unique_ptr<Step1> m_step1;
    std::unique_ptr<PortSelection> m_portSelection;
    std::unique_ptr<Step2> m_step2;
    std::unique_ptr<Step3> m_step3;
};

} // namespace zudezir::shell
