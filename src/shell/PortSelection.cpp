/*
 * Builds the manual detection screen, refills its lists and defaults on each Form_Load, and sends
 * Detect, Back, Next and Exit to the wizard and to a Detector created on first use. The Detector
 * drives the controls back through the DetectView methods. setStatus passes every status change on
 * to Step 1 while Step 1 is visible, which is how the automatic search run on this hidden screen
 * reports its progress. Control names set in the constructor must match the Layout rows, since
 * placeControls finds widgets by name. Each detection's result is stored in the wizard's detection
 * slot.
 */
#include "shell/PortSelection.h"

#include "serial/LineSpeeds.h"
#include "serial/PortInfo.h"
#include "shell/BrowserPane.h"
#include "shell/Geometry.h"
#include "shell/Step1.h"
#include "shell/Step2.h"
#include "shell/Wizard.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace zudezir::shell {

namespace {
// Window controls; the frame's children are placed relative to the frame.
const ControlGeometry Layout[] = {
    {"DetectSerialPrinter", 2040, 1680, 1695, 375, 0},
    {"Next", 3720, 4080, 1575, 495, 1},
    {"Back", 1920, 4080, 1575, 495, 2},
    {"Exit", 120, 4080, 1575, 495, 3},
    {"COM1", 600, 540, 855, 255, 4},
    {"COM2", 600, 795, 855, 255, 5},
    {"COM3", 600, 1035, 855, 255, 6},
    {"COM4", 600, 1290, 975, 255, 7},
    {"COM5", 600, 1560, 975, 210, 8},
    {"COM6", 600, 1785, 855, 255, 9},
    {"serialspeed", 2040, 720, 1695, 315, 10},
    {"serialhandshakeconf", 2040, 1320, 1695, 315, 11},
    {"Frame1", 600, 1800, 4095, 2175, 12},
    {"WebBrowser", 120, 120, 5175, 1695, 15},
    {"DetectedPrinter", 120, 240, 3855, 255, -1},
    {"label", 2040, 480, 735, 255, -1},
    {"Label1", 2040, 1080, 975, 255, -1},
};
// Preselected until a detection chooses otherwise.
constexpr int DefaultSpeed = 9600;
constexpr serial::Handshake DefaultHandshake = serial::Handshake::Hardware;

// The handshake list holds "Xon-Xoff" and "DSR/DTR Mode": the port
// object's handshaking values 1 and 2, one below them.
int handshakeListIndex(serial::Handshake handshake)
{
    // Inverse of handshakeAt: port value 1 gives list row 0, value 2 gives row 1.
    return static_cast<int>(handshake) - 1;
}

serial::Handshake handshakeAt(int listIndex)
{
    // An empty selection (index -1) gives the value 0.
    return static_cast<serial::Handshake>(listIndex + 1);
}

int speedListIndex(int baud)
{
    const auto at = std::find(serial::LineSpeeds.begin(), serial::LineSpeeds.end(), baud);
    // -1 for a speed not in LineSpeeds; setCurrentIndex(-1) then leaves the list with no current
    // item.
    return at == serial::LineSpeeds.end() ? -1 : int(at - serial::LineSpeeds.begin());
}
} // namespace

PortSelection::PortSelection(Wizard &wizard)
    : StepScreen(wizard, QStringLiteral("Step 1: Detection of the printer"), 5415, 4680)
{
    // The name is what placeControls matches against the Layout rows.
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    WebBrowser = new BrowserPane(this);
    named(WebBrowser, "WebBrowser");
    Frame1 = new QGroupBox(QStringLiteral("Serial Port"), this);
    named(Frame1, "Frame1");
    Frame1->setStyleSheet(QStringLiteral("QGroupBox { color: rgb(0, 128, 0); }"));
    // Created inside Frame1, so its Layout position is relative to the frame.
    auto *status = new FittingLabel(QStringLiteral("DetectedPrinter"), Frame1);
    // An identification too long for the line loses its middle, never the
    // port and speed after it.
    status->setKeptTail(QStringLiteral("    found on COM "));
    DetectedPrinter = status;
    named(DetectedPrinter, "DetectedPrinter");
    DetectedPrinter->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgb(255, 255, 192); color: black; }"));
    for (int i = 0; i < serial::PortMap::PortCount; ++i) {
        COM[i] = new QRadioButton(QStringLiteral("COM %1").arg(i + 1), Frame1);
        // Object names "COM1" and up match the Layout rows, while the visible caption has a space.
        named(COM[i], QStringLiteral("COM%1").arg(i + 1).toLatin1().constData());
    }
    label = new FittingLabel(QStringLiteral("Baudrate:"), Frame1);
    named(label, "label");
    serialspeed = new QComboBox(Frame1);
    named(serialspeed, "serialspeed");
    Label1 = new FittingLabel(QStringLiteral("Handshake:"), Frame1);
    named(Label1, "Label1");
    serialhandshakeconf = new QComboBox(Frame1);
    named(serialhandshakeconf, "serialhandshakeconf");
    DetectSerialPrinter = new QPushButton(QStringLiteral("Detect Printer"), Frame1);
    named(DetectSerialPrinter, "DetectSerialPrinter");
    Exit = new QPushButton(QStringLiteral("Exit"), this);
    named(Exit, "Exit");
    Back = new QPushButton(QStringLiteral("<--  Back"), this);
    named(Back, "Back");
    Next = new QPushButton(QStringLiteral("Next  -->"), this);
    named(Next, "Next");
    // Only after every control exists and is named, or an unnamed one keeps its default place.
    placeControls(Layout);

    connect(DetectSerialPrinter, &QPushButton::clicked, this,
            &PortSelection::DetectSerialPrinter_Click);
    connect(Back, &QPushButton::clicked, this, &PortSelection::Back_Click);
    connect(Next, &QPushButton::clicked, this, &PortSelection::Next_Click);
    connect(Exit, &QPushButton::clicked, this, &PortSelection::Exit_Click);
}

PortSelection::~PortSelection() = default;

namespace {

// "COM2 is /dev/ttyUSB0: FTDI FT232R USB UART, serial A10K3XYZ (0403:6001)"
QString portToolTip(int n, const QString &device)
{
    if (device.isEmpty()) return QStringLiteral("COM%1 is not mapped to a device").arg(n);
    const serial::PortInfo info = serial::describePort(device);
    const QString what = info.console ? QStringLiteral("system console, not used") : info.adapter();
    return what.isEmpty() ? QStringLiteral("COM%1 is %2").arg(n).arg(device)
                          : QStringLiteral("COM%1 is %2: %3").arg(n).arg(device, what);
}

} // namespace

detect::Detector &PortSelection::detector()
{
    // Created once and kept, bound to the wizard's session and to this screen as its view.
    if (!m_detector) m_detector = std::make_unique<detect::Detector>(m_wizard.session(), *this);
    return *m_detector;
}

void PortSelection::Form_Load()
{
    session::Session &session = m_wizard.session();
    // Clears the previous result before the screen is set up again.
    m_wizard.detection().reset();
    if (m_detector) m_detector->PrinterNotFound();
    WebBrowser->Navigate(m_wizard.path(QStringLiteral("Step1bis.html")));
    const serial::MSComm &comm = session.comm();
    for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
        QRadioButton *button = COM[n - 1];
        const QString device = comm.portMap().device(n);
        // Which adapter "COM 2" is, at a glance.
        button->setToolTip(portToolTip(n, device));
        if (!comm.PortExists(n)) button->setEnabled(false);
    }
    // Cleared first so a repeated Form_Load does not add the entries twice; row positions follow
    // LineSpeeds, which speedListIndex relies on.
    serialspeed->clear();
    for (const int baud : serial::LineSpeeds)
        serialspeed->addItem(serial::speedText(baud));
    serialhandshakeconf->clear();
    serialhandshakeconf->addItems({QStringLiteral("Xon-Xoff"), QStringLiteral("DSR/DTR Mode")});
    serialspeed->setCurrentIndex(speedListIndex(DefaultSpeed));
    serialhandshakeconf->setCurrentIndex(handshakeListIndex(DefaultHandshake));
    // Also passed on to Step 1 when it is visible, through DetectedPrinter_Change.
    setStatus(QStringLiteral("No printer found yet, please start detection."));
    for (QRadioButton *button : COM) {
        // Exclusive buttons cannot be unchecked one by one.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    // Stays disabled until a detection calls enableNext.
    Next->setEnabled(false);
}

int PortSelection::selectedPort() const
{
    for (int i = 0; i < serial::PortMap::PortCount; ++i)
        if (COM[i]->isChecked()) return i + 1;
    // 0 when no port button is checked; that 0 goes to detectOnPort as it is.
    return 0;
}

void PortSelection::DetectSerialPrinter_Click()
{
    const int speedIndex = serialspeed->currentIndex();
    // An index of -1 or past the list falls back to DefaultSpeed.
    const int baud = speedIndex >= 0 && speedIndex < int(serial::LineSpeeds.size())
                         ? serial::LineSpeeds.at(std::size_t(speedIndex))
                         : DefaultSpeed;
    m_wizard.detection() = detector().detectOnPort(
        selectedPort(), baud, handshakeAt(serialhandshakeconf->currentIndex()));
}

void PortSelection::showError(const QString &text)
{
    m_wizard.services().messages->show(this, MessageService::Icon::Critical, text);
}

void PortSelection::SetBusy(bool on)
{
    if (on)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    setEnabledAroundWork(DetectSerialPrinter, !on);
}

void PortSelection::setStatus(const QString &text)
{
    // Same text again: no change is passed on to Step 1.
    if (DetectedPrinter->text() == text) return;
    DetectedPrinter->setText(text);
    DetectedPrinter_Change();
}

void PortSelection::DetectedPrinter_Change()
{
    Step1 *step1 = m_wizard.step1();
    // Only while Step 1 is on screen; otherwise the text just stays in this label.
    if (step1->isVisible()) step1->showStatus(DetectedPrinter->text());
}

void PortSelection::selectHandshake(serial::Handshake handshake)
{
    serialhandshakeconf->setCurrentIndex(handshakeListIndex(handshake));
}

void PortSelection::enableNext()
{
    Next->setEnabled(true);
}

void PortSelection::selectSpeed(int baud)
{
    serialspeed->setCurrentIndex(speedListIndex(baud));
}

void PortSelection::selectPort(int port)
{
    // Ports outside 1..PortCount are ignored; checking an exclusive button unchecks the others.
    if (port >= 1 && port <= serial::PortMap::PortCount) COM[port - 1]->setChecked(true);
}

void PortSelection::showBiosMessage(const QString &text)
{
    // The message goes over this screen only when it is shown; during the automatic search it is
    // hidden, so Step 1 is the parent.
    m_wizard.services().messages->show(isVisible() ? static_cast<QWidget *>(this)
                                                   : m_wizard.step1(),
                                       MessageService::Icon::Information, text);
}

void PortSelection::Autodetect_Click()
{
    // Failures from a previous search are dropped before the new one starts.
    m_searchFailures.clear();
    m_wizard.detection() = detector().searchAllPorts();
}

void PortSelection::portFailed(const serial::PortError &e)
{
    const serial::PortMap &map = m_wizard.session().comm().portMap();
    for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
        // The failing device is matched to its COM number through the port map; a device not in
        // the map is recorded with its reason alone.
        if (map.device(n) == e.device()) {
            m_searchFailures << detect::Detector::describeFailure(n, e);
            return;
        }
    }
    m_searchFailures << e.reason();
}

void PortSelection::Back_Click()
{
    m_wizard.backToStep1(this);
}

void PortSelection::Next_Click()
{
    hide();
    // This screen is hidden first, then Step 2 is shown by the wizard.
    m_wizard.show(m_wizard.step2());
}

void PortSelection::Exit_Click()
{
    m_wizard.endProgram();
}

} // namespace zudezir::shell
