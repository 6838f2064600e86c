#include "detect/Detector.h"

#include <QHash>

namespace zudezir::detect {

namespace {

const QString BiosSpeed = QStringLiteral("57600");
constexpr int InputLength = 100;
constexpr int IdentifyPause = 250;
constexpr int ReplyPause = 100;
constexpr int WakeUpPause = 1000;

enum HandshakeListIndex { XonXoff = 0, DsrDtr = 1 };

QChar portDigit(int port)
{
    return QChar(48 + port);
}

QString notFoundText(int port, const QString &speed)
{
    return QStringLiteral("No printer found on COM ") + portDigit(port) + QStringLiteral(" at ") +
           speed + QStringLiteral(" bauds");
}

// Turns the busy state off however the search ends.
class BusyScope
{
public:
    explicit BusyScope(DetectView &view) : m_view(view) { m_view.setBusy(true); }
    ~BusyScope() { m_view.setBusy(false); }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    DetectView &m_view;
};

} // namespace

const QString Detector::BiosMessage =
    QStringLiteral("The previous firmware upgrade has not been completed ") +
    QStringLiteral("\r\n") + QStringLiteral("successfully, or the BIOS has been updated.") +
    QStringLiteral("\r\n") + QStringLiteral("\r\n") + QStringLiteral("Entering in BIOS monitor.");

Detector::Detector(SubMain &state, serial::MSComm &comm, serial::Tempo &tempo, DetectView &view)
    : m_state(state), m_comm(comm), m_tempo(tempo), m_view(view)
{}

const QStringList &Detector::speedTable()
{
    static const QStringList table = {
        QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
        QStringLiteral("28800"),  QStringLiteral("19200"), QStringLiteral("9600"),
        QStringLiteral("4800"),   QStringLiteral("2400"),  QStringLiteral("1200"),
    };
    return table;
}

int Detector::speedCode(const QString &speed)
{
    // The printer has no code for 28800: it shares 38400's.
    static const QHash<QString, int> codes = {
        {QStringLiteral("1200"), 0},  {QStringLiteral("2400"), 1},  {QStringLiteral("4800"), 2},
        {QStringLiteral("9600"), 3},  {QStringLiteral("19200"), 4}, {QStringLiteral("28800"), 5},
        {QStringLiteral("38400"), 5}, {QStringLiteral("57600"), 6}, {QStringLiteral("115200"), 7},
    };
    return codes.value(speed, 0);
}

QString Detector::describeFailure(int port, const serial::PortError &e)
{
    if (e.device().isEmpty()) return QStringLiteral("COM%1: %2").arg(port).arg(e.reason());
    return QStringLiteral("COM%1 (%2): %3").arg(port).arg(e.device(), e.reason());
}

void Detector::setStatus(const QString &text)
{
    m_status = text;
    m_view.setStatus(text);
}

void Detector::PrinterFound()
{
    m_state.printerFound = true;
    m_view.enableNext();
}

void Detector::PrinterNotFound()
{
    m_state.printerFound = false;
}

void Detector::openPort(int port, const QString &speed, int handshaking)
{
    m_comm.setCommPort(port);
    m_comm.setSettings(speed + QStringLiteral(",N,8,1"));
    m_comm.setHandshaking(handshaking);
    m_comm.setInputMode(serial::MSComm::comInputModeText);
    m_comm.setPortOpen(true);
    m_comm.setInBufferCount(0);
}

void Detector::closeAfterFailure() noexcept
{
    try {
        m_comm.setPortOpen(false);
    } catch (const serial::PortError &) {
        // Already reported through the first failure.
    }
}

QString Detector::IdentifyPrinter(int port, const QString &speed, int handshakeIndex)
{
    QString status;
    try {
        openPort(port, speed, handshakeIndex + 1);
        m_comm.setInputLen(InputLength);

        m_comm.Output(m_state.ESC + 'I');
        m_tempo.Delay(IdentifyPause);
        const QByteArray id = m_comm.Input();
        if (id.isEmpty()) {
            status = notFoundText(port, speed);
            PrinterNotFound();
        } else {
            // The identification ends with a terminator that is not shown.
            status = QString::fromLatin1(id.chopped(1)) + QStringLiteral("    found on COM ") +
                     portDigit(port) + QStringLiteral(" at ") + speed + QStringLiteral(" bauds");
            m_state.printerFound = true;

            // Presence query: its one-byte answer is dropped. More than one
            // byte is left waiting, and the first of them is then taken for
            // the configuration byte below.
            m_comm.setInBufferCount(0);
            m_comm.Output(m_state.ESC + 'v');
            m_tempo.Delay(ReplyPause);
            m_comm.setInputMode(serial::MSComm::comInputModeBinary);
            if (m_comm.InBufferCount() == 1) m_comm.Input();

            // Configuration query: the printer's serial configuration byte
            // says which flow control it uses at which speed.
            m_comm.Output(m_state.GS + "Sf" + QByteArray(1, '\x1c'));
            m_tempo.Delay(ReplyPause);
            m_comm.Output(m_state.CAN);
            int handshake = DsrDtr;
            if (m_comm.InBufferCount() >= 1) {
                const QByteArray reply = m_comm.Input();
                if (!reply.isEmpty()) {
                    const auto config = static_cast<quint8>(reply.at(0));
                    if ((config & 7) == speedCode(speed) && (config & 0x80) == 0)
                        handshake = XonXoff;
                }
            }
            m_view.selectHandshake(handshake);
            m_comm.setInputMode(serial::MSComm::comInputModeText);
            PrinterFound();
        }
        m_comm.setPortOpen(false);
    } catch (const serial::PortError &) {
        // A port that failed found no printer, whatever it said before.
        closeAfterFailure();
        PrinterNotFound();
        throw;
    }
    return status;
}

void Detector::wakeUp(int port)
{
    openPort(port, BiosSpeed, 0);
    m_comm.setInputLen(InputLength);
    m_comm.Output(QByteArray(1, '\0'));
    m_comm.setPortOpen(false);
}

bool Detector::biosContact(int port)
{
    openPort(port, BiosSpeed, 0);
    m_comm.setInputLen(InputLength);
    m_comm.Output(m_state.CAN);
    // Only a lone CAN is the monitor's echo; anything more is some other
    // device talking.
    const bool echoed = m_tempo.WaitForInput() && m_comm.Input() == m_state.CAN;
    m_comm.setPortOpen(false);
    return echoed;
}

bool Detector::presenceAnswered(int port, const QString &speed)
{
    openPort(port, speed, 0);
    m_comm.Output(m_state.ESC + 'v');
    m_tempo.Delay(ReplyPause);
    if (m_comm.InBufferCount() != 1) {
        m_comm.setPortOpen(false);
        return false;
    }
    // One byte could be line noise at the wrong speed: ask again.
    m_comm.Output(m_state.CAN);
    m_comm.setInBufferCount(0);
    m_tempo.Delay(ReplyPause);
    m_comm.Output(m_state.ESC + 'v');
    m_tempo.Delay(ReplyPause);
    if (m_comm.InBufferCount() != 1) {
        m_comm.setPortOpen(false);
        return false;
    }
    m_comm.Input();
    m_comm.setPortOpen(false);
    return true;
}

void Detector::Autodetect_Click()
{
    m_state.biosMonitor = false;
    BusyScope busy(m_view);
    m_state.printerFound = false;
    setStatus(QStringLiteral("Trying to wake-up the printer"));

    // A port that fails once (taken by another program, no permission,
    // unplugged) is reported once and left out of the rest of the search.
    QList<int> failed;
    auto fail = [&](int port, const serial::PortError &e) {
        closeAfterFailure();
        failed.append(port);
        m_view.portFailed(e);
    };
    // A port that was there at the wake-up and has gone since (its adapter
    // pulled out between two uses) failed too: it may be the printer's.
    QList<int> present;
    auto usable = [&](int port) {
        if (failed.contains(port)) return false;
        if (m_comm.PortExists(port)) return true;
        if (present.contains(port)) {
            const QString device = m_comm.portMap().device(port);
            fail(port, serial::PortError(
                           serial::PortError::Kind::Gone, device,
                           QStringLiteral("%1 disappeared during the search (adapter unplugged?)")
                               .arg(device)));
        }
        return false;
    };

    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (!m_comm.PortExists(port)) continue;
        present.append(port);
        try {
            wakeUp(port);
        } catch (const serial::PortError &e) {
            fail(port, e);
        }
    }

    m_tempo.Delay(WakeUpPause);

    // Every port gets its BIOS contact before any speed search: a printer
    // that waits in its BIOS monitor needs the reflash, whatever else is there.
    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (!usable(port)) continue;
        setStatus(QStringLiteral("Attempting to contact printer in BIOS mode on COM") +
                  portDigit(port));
        m_tempo.DoEvents();
        bool bios = false;
        try {
            bios = biosContact(port);
        } catch (const serial::PortError &e) {
            fail(port, e);
        }
        if (bios) {
            m_state.printerFound = true;
            m_state.biosMonitor = true;
            m_view.showBiosMessage(BiosMessage);
            return;
        }
    }

    int foundPort = 0;
    QString foundSpeed;
    const QStringList &speeds = speedTable();
    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (!usable(port)) continue;
        for (int i = 0; i < speeds.size() && !m_state.printerFound; ++i) {
            const QString &speed = speeds.at(i);
            setStatus(QStringLiteral("Attempting to contact printer on COM ") + portDigit(port) +
                      QStringLiteral(" at ") + speed + QStringLiteral(" bauds."));
            bool answered = false;
            try {
                answered = presenceAnswered(port, speed);
            } catch (const serial::PortError &e) {
                fail(port, e);
                break;
            }
            if (answered) {
                m_state.printerFound = true;
                foundPort = port;
                foundSpeed = speed;
                m_view.selectSpeed(int(speeds.size()) - 1 - i);
                m_view.selectPort(port);
            }
        }
    }

    if (m_state.printerFound) {
        // The identification runs with hardware flow control ("DSR/DTR Mode"),
        // as the port selection screen preselects, although the search ran
        // without flow control; the reflash starts with what it leaves.
        try {
            setStatus(IdentifyPrinter(foundPort, foundSpeed, DsrDtr));
        } catch (const serial::PortError &e) {
            m_view.portFailed(e);
            setStatus(QStringLiteral("No printer found"));
            PrinterNotFound();
        }
    } else {
        setStatus(QStringLiteral("No printer found"));
        PrinterNotFound();
    }
}

bool Detector::DetectSerialPrinter_Click(int port, const QString &speed, int handshakeIndex)
{
    if (port == 0) {
        m_view.showError(QStringLiteral("You must select a serial port"));
        return m_state.printerFound;
    }
    if (!m_comm.PortExists(port)) {
        m_view.showError(QStringLiteral("This port does not exist"));
        return m_state.printerFound;
    }
    PrinterNotFound();
    QString failure;
    {
        BusyScope busy(m_view);
        try {
            setStatus(IdentifyPrinter(port, speed, handshakeIndex));
        } catch (const serial::PortError &e) {
            // The label must not keep a previous printer's text.
            setStatus(notFoundText(port, speed));
            failure = describeFailure(port, e);
        }
    }
    if (!failure.isEmpty()) m_view.showError(failure);
    return m_state.printerFound;
}

} // namespace zudezir::detect
