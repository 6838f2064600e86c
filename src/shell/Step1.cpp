/*
 * Runs the first step: the automatic search for the printer, with manual port selection as a
 * fallback. Form_Load resets the screen for a first visit that has only Exit and Start, spaced
 * nearer the centre. Start_Click runs the port selection screen's autodetection synchronously. If
 * the wizard then holds a detection, it moves on to Step 2; otherwise it turns this screen into
 * its retry form, with Manual Detection shown and the buttons at the layout's own positions. While
 * the search runs, its progress reaches ScanStatus through showStatus and clearStatus.
 */
#include "shell/Step1.h"

#include "shell/BrowserPane.h"
#include "shell/Geometry.h"
#include "shell/PortSelection.h"
#include "shell/Step2.h"
#include "shell/Wizard.h"

#include <QLabel>
#include <QPushButton>

namespace zudezir::shell {

namespace {
const ControlGeometry Layout[] = {
    {"WebBrowser", 120, 120, 5295, 3495, 2}, {"ScanStatus", 480, 3720, 4695, 255, -1},
    {"Exit", 120, 4080, 1575, 495, 3},       {"ManualDetect", 1920, 4080, 1575, 495, 1},
    {"Start", 3720, 4080, 1575, 495, 0},
};
// First-visit positions in twips: with Manual Detection hidden, Exit moves from 120 to 920 and
// Start from 3720 to 2920, each 800 towards the middle.
constexpr int FirstVisitExitLeft = 920;
constexpr int FirstVisitStartLeft = 2920;

void moveLeft(QWidget *w, int leftTwips)
{
    w->move(twips(leftTwips), w->y());
}
} // namespace

Step1::Step1(Wizard &wizard)
    : StepScreen(wizard, QStringLiteral("Step 1: Detection of the printer"), 5475, 4680)
{
    WebBrowser = new BrowserPane(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    auto *status = new FittingLabel(QStringLiteral("ScanStatus"), this);
    // An identification too long for the line loses its middle, never the
    // port and speed after it.
    status->setKeptTail(QStringLiteral("    found on COM "));
    ScanStatus = status;
    ScanStatus->setObjectName(QStringLiteral("ScanStatus"));
    Exit = new QPushButton(QStringLiteral("Exit"), this);
    Exit->setObjectName(QStringLiteral("Exit"));
    ManualDetect = new QPushButton(QStringLiteral("Manual Detection"), this);
    ManualDetect->setObjectName(QStringLiteral("ManualDetect"));
    Start = new QPushButton(QStringLiteral("Start"), this);
    Start->setObjectName(QStringLiteral("Start"));
    placeControls(Layout);
    Start->setDefault(true);

    connect(Start, &QPushButton::clicked, this, &Step1::Start_Click);
    connect(ManualDetect, &QPushButton::clicked, this, &Step1::ManualDetect_Click);
    connect(Exit, &QPushButton::clicked, this, &Step1::Exit_Click);
}

void Step1::Form_Load()
{
    m_wizard.takeProgramDirectory();
    ScanStatus->clear();
    m_wizard.session().clock().setEnabled(false);
    ManualDetect->hide();
    moveLeft(Exit, FirstVisitExitLeft);
    moveLeft(Start, FirstVisitStartLeft);
    WebBrowser->Navigate(m_wizard.path(QStringLiteral("Step1.html")));
    Start->setFocus();
}

void Step1::Start_Click()
{
    setCursor(Qt::WaitCursor);
    Exit->setEnabled(false);
    // This goes through setEnabledAroundWork so that Start, if it had the focus, gets it back once
    // the search returns.
    setEnabledAroundWork(Start, false);
    m_wizard.portSelection()->Autodetect_Click();
    unsetCursor();
    Exit->setEnabled(true);
    setEnabledAroundWork(Start, true);

    if (m_wizard.detection()) {
        // The message is whatever the search last wrote to ScanStatus.
        m_wizard.services().messages->show(this, MessageService::Icon::Information,
                                           ScanStatus->text());
        hide();
        Step2 *step2 = m_wizard.step2();
        m_wizard.show(step2);
        step2->Form_Load();
        return;
    }
    Start->setText(QStringLiteral("Search again"));
    WebBrowser->Navigate(m_wizard.path(QStringLiteral("Step1NotFound.html")));
    // findGeometry's result is dereferenced without a check, so the names Exit and Start must stay
    // in Layout.
    moveLeft(Exit, findGeometry(Layout, "Exit")->left);
    moveLeft(Start, findGeometry(Layout, "Start")->left);
    ManualDetect->show();
    // Whatever the search left on the status line is cleared for the retry form.
    ScanStatus->clear();
    // A port that could not even be opened may be where the printer is.
    const QStringList failures = m_wizard.portSelection()->searchFailures();
    if (!failures.isEmpty())
        m_wizard.services().messages->show(this, MessageService::Icon::Critical,
                                           QStringLiteral("Some ports could not be searched:\r\n") +
                                               failures.join(QStringLiteral("\r\n")));
}

void Step1::ManualDetect_Click()
{
    hide();
    m_wizard.show(m_wizard.portSelection());
}

void Step1::showStatus(const QString &text)
{
    ScanStatus->setText(text);
}

void Step1::clearStatus()
{
    ScanStatus->clear();
}

void Step1::Exit_Click()
{
    m_wizard.endProgram();
}

} // namespace zudezir::shell
