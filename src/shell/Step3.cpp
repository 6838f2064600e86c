#include "shell/Step3.h"

#include "history/UpdateLog.h"

#include "shell/BrowserPane.h"
#include "shell/Geometry.h"
#include "shell/PortSelection.h"
#include "shell/Step1.h"
#include "shell/Step2.h"
#include "shell/Wizard.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace zudezir::shell {

namespace {
const ControlGeometry Layout[] = {
    {"Reflash", 3720, 4080, 1575, 495, 0},    {"Back", 1920, 4080, 1575, 495, 1},
    {"Exit", 120, 4080, 1575, 495, 2},        {"WebBrowser", 120, 120, 5175, 3495, 3},
    {"ProgressBar", 120, 3720, 4775, 255, 4}, {"Percent", 4920, 3735, 495, 240, -1},
};
const QString BackCaption = QStringLiteral("<--  Back");
const QString RetryCaption = QStringLiteral("Retry");
const QString RestartCaption = QStringLiteral("Restart");
} // namespace

Step3::Step3(Wizard &wizard)
    : StepScreen(wizard, QStringLiteral("Step 3: Reflashing the printer"), 5385, 4650)
{
    WebBrowser = new BrowserPane(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    Percent = new FittingLabel(QStringLiteral("100%"), this);
    Percent->setObjectName(QStringLiteral("Percent"));
    Exit = new QPushButton(QStringLiteral("Exit"), this);
    Exit->setObjectName(QStringLiteral("Exit"));
    Back = new QPushButton(BackCaption, this);
    Back->setObjectName(QStringLiteral("Back"));
    Reflash = new QPushButton(QStringLiteral("Update"), this);
    Reflash->setObjectName(QStringLiteral("Reflash"));
    placeControls(Layout);

    connect(Reflash, &QPushButton::clicked, this, &Step3::Reflash_Click);
    connect(Back, &QPushButton::clicked, this, &Step3::Back_Click);
    connect(Exit, &QPushButton::clicked, this, &Step3::Exit_Click);
}

Step3::~Step3() = default;

void Step3::showPage(const char *name)
{
    WebBrowser->Navigate(m_wizard.path(QString::fromLatin1(name)));
}

void Step3::Form_Load()
{
    showPage("Step3.html");
    Percent->hide();
    ProgressBar->hide();
    Back->setText(BackCaption);
    Reflash->setText(QStringLiteral("Update"));
    Back->setEnabled(true);
    Reflash->setEnabled(true);
    // The window was shown, and gave the focus to its first enabled control,
    // before Update was enabled again: Enter must start the update, not go
    // back.
    Reflash->setFocus(Qt::OtherFocusReason);
}

void Step3::Reflash_Click()
{
    session::Session &session = m_wizard.session();
    // Next stays enabled after a failed Detect Printer that followed a
    // successful one: the update then starts on the port as that exchange
    // left it, as it always has.
    detect::Detection detection;
    if (m_wizard.detection()) {
        detection = *m_wizard.detection();
    } else {
        const serial::MSComm &comm = session.comm();
        detection.port = comm.CommPort();
        detection.device = comm.deviceName();
        detection.speed = comm.baudRate();
        detection.handshake = static_cast<serial::Handshake>(comm.Handshaking());
    }
    const firmware::CheckedFirmware &firmware = m_wizard.step2()->checkedFirmware();
    reflash::Reflasher reflasher(session, *this);
    history::UpdateRecord record = history::recordBeforeUpdate(detection, firmware.path);
    record.digest = history::contentDigestText(firmware.contentDigest);
    m_updating = true;
    const reflash::Outcome outcome = reflasher.writeFirmware(detection, firmware);
    m_updating = false;
    QString why;
    if (outcome.kind == reflash::Outcome::Kind::Interrupted && m_wizard.endRequested()) {
        // The window was closed (or a signal came) during the update: the
        // record on the line was finished and the port released; the
        // record says so before the program ends.
        record.recordsSent = outcome.recordsAcknowledged;
        record.outcome = m_wizard.endReason();
        record.exitStatus = m_wizard.endStatus();
        record.durationMs = record.started.msecsTo(QDateTime::currentDateTime());
        why = history::appendRecord(record);
    } else {
        why = history::recordAfterUpdate(record, outcome);
    }
    // The update has its outcome: the port is no longer this run's.
    session.releaseClaim();
    // Never a message box: the record must not hold up the outcome.
    if (!why.isEmpty()) qWarning().noquote() << "zudezir:" << why;
    m_wizard.updateStopped();
}

bool Step3::stopRequested()
{
    return m_wizard.endRequested();
}

void Step3::enterBusy()
{
    showPage("Step3bis.html");
    Back->setEnabled(false);
    Reflash->setEnabled(false);
    Exit->setEnabled(false);
    Percent->show();
    ProgressBar->show();
    setCursor(Qt::WaitCursor);
}

void Step3::setProgressVisible(bool visible)
{
    ProgressBar->setVisible(visible);
}

void Step3::setProgressMaximum(int maximum)
{
    // A bar cannot show a range of 0; the percentage still says it all.
    ProgressBar->setMaximum(maximum > 0 ? maximum : 1);
}

void Step3::setProgressValue(int value)
{
    ProgressBar->setValue(value);
}

void Step3::progress(const reflash::Progress &progress)
{
    Percent->setText(reflash::Reflasher::percentCaption(progress.percent));
}

void Step3::outcome(const reflash::Outcome &outcome)
{
    using Kind = reflash::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::Error1:
    case Kind::Error2:
    case Kind::Error3:
    case Kind::Error4:
        ReflashError(outcome.message());
        break;
    case Kind::TransferFailure:
        // A file that changed under way says why; a refused record has the
        // page alone.
        if (outcome.reason.isEmpty())
            TransferError();
        else
            platformError(outcome.reason, true);
        break;
    case Kind::FinishConfirmed:
        finishConfirmed();
        break;
    case Kind::FinishEndOfFile:
        finishEndOfFile();
        break;
    case Kind::PlatformFailure:
        platformError(outcome.reason, outcome.transferStarted());
        break;
    default:
        // Interrupted: the program ends; nothing more to show.
        break;
    }
}

void Step3::ReflashError(const QString &message)
{
    showPage("Step3Err1.html");
    Back->setEnabled(true);
    Back->setText(RetryCaption);
    Reflash->setEnabled(false);
    Exit->setEnabled(true);
    unsetCursor();
    ProgressBar->hide();
    Percent->hide();
    m_wizard.services().messages->show(this, MessageService::Icon::Critical, message);
}

void Step3::TransferError()
{
    showPage("Step3Err2.html");
    Percent->hide();
    ProgressBar->hide();
    Back->setEnabled(true);
    Back->setText(RetryCaption);
    Reflash->setEnabled(false);
    Exit->setEnabled(true);
    unsetCursor();
    Exit->setFocus();
}

void Step3::finishConfirmed()
{
    Percent->hide();
    ProgressBar->hide();
    Back->setEnabled(false);
    Reflash->setEnabled(false);
    Exit->setEnabled(true);
    showPage("Step3Fin.html");
    unsetCursor();
    Exit->setFocus();
    Back->setText(RestartCaption);
    Back->setEnabled(true);
}

void Step3::finishEndOfFile()
{
    ProgressBar->hide();
    showPage("Step3Fin.html");
    unsetCursor();
}

void Step3::platformError(const QString &reason, bool transferStarted)
{
    if (!transferStarted) {
        ReflashError(reason);
        return;
    }
    TransferError();
    m_wizard.services().messages->show(this, MessageService::Icon::Critical, reason);
}

void Step3::Back_Click()
{
    const QString caption = Back->text();
    hide();
    if (caption == RetryCaption || caption == RestartCaption) {
        m_wizard.session().releaseClaim();
        m_wizard.step2()->hide();
        m_wizard.portSelection()->hide();
        m_wizard.show(m_wizard.step1());
        return;
    }
    m_wizard.show(m_wizard.step2());
}

void Step3::Exit_Click()
{
    m_wizard.endProgram();
}

} // namespace zudezir::shell
