#include "detect/Detector.h"

#include "serial/AnsiText.h"
#include "session/Protocol.h"

namespace zudezir::detect {

namespace {

using serial::Handshake;
using namespace protocol;

// The BIOS monitor listens at this speed only.
constexpr int BiosSpeed = 57600;
constexpr int InputLength = 100;
constexpr int IdentifyPause = 250;
constexpr int ReplyPause = 100;
constexpr int WakeUpPause = 1000;

// Status texts name the port by one character: '1' for port 1.
QChar portDigit(int port)
{
    return QChar(u'0' + port);
}

QString notFoundText(int port, int baud)
{
    return QStringLiteral("No printer found on COM ") + portDigit(port) + QStringLiteral(" at ") +
           serial::speedText(baud) + QStringLiteral(" bauds");
}

// The end of a search that found nothing. A port that could not be used may
// be the printer's: the text must not say that there is none.
QString notFoundAnywhereText(const QList<int> &failed)
{
    if (failed.isEmpty()) return QStringLiteral("No printer found");
    QStringList ports;
    for (const int port : failed)
        ports << QStringLiteral("COM%1").arg(port);
    return QStringLiteral("No printer found; %1 could not be used")
        .arg(ports.join(QStringLiteral(", ")));
}

// Turns the busy state off however the search ends.
class BusyScope
{
public:
    explicit BusyScope(DetectView &view) : m_view(view) { m_view.showBusy(true); }
    ~BusyScope() { m_view.showBusy(false); }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    DetectView &m_view;
};

// However detection ends, the claim keeps the port where it found the
// printer, for the update that follows, and lets every other port go.
class ClaimNarrowing
{
public:
    ClaimNarrowing(session::Session &session, const std::optional<Detection> &found)
        : m_session(session), m_found(found)
    {}
    ~ClaimNarrowing() { m_session.narrowClaim(m_found ? m_found->port : 0); }
    ClaimNarrowing(const ClaimNarrowing &) = delete;
    ClaimNarrowing &operator=(const ClaimNarrowing &) = delete;

private:
    session::Session &m_session;
    const std::optional<Detection> &m_found;
};

} // namespace

const QString Detector::BiosMessage =
    QStringLiteral("The previous firmware upgrade has not been completed ") +
    QStringLiteral("\r\n") + QStringLiteral("successfully, or the BIOS has been updated.") +
    QStringLiteral("\r\n") + QStringLiteral("\r\n") + QStringLiteral("Entering in BIOS monitor.");

Detector::Detector(session::Session &session, DetectView &view)
    : m_session(session), m_comm(session.comm()), m_tempo(session.tempo()), m_view(view)
{}

int Detector::speedCode(int baud)
{
    // The printer has no code for 28800: it shares 38400's.
    switch (baud) {
    case 1200:
        return 0;
    case 2400:
        return 1;
    case 4800:
        return 2;
    case 9600:
        return 3;
    case 19200:
        return 4;
    case 28800:
    case 38400:
        return 5;
    case 57600:
        return 6;
    case 115200:
        return 7;
    default:
        return 0;
    }
}

QString Detector::describeFailure(int port, const serial::PortError &e)
{
    return serial::describePortFailure(port, e);
}

void Detector::setStatus(const QString &text)
{
    m_status = text;
    m_view.setStatus(text);
}

void Detector::PrinterFound()
{
    m_view.enableNext();
}

void Detector::PrinterNotFound()
{
    m_found.reset();
}

void Detector::openPort(int port, int baud, Handshake handshake)
{
    m_comm.setCommPort(port);
    m_comm.setSettings(serial::speedText(baud) + QStringLiteral(",N,8,1"));
    m_comm.setHandshaking(static_cast<int>(handshake));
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

QString Detector::IdentifyPrinter(int port, int baud, Handshake handshake)
{
    QString status;
    try {
        openPort(port, baud, handshake);
        m_comm.setInputLen(InputLength);

        m_comm.Output(command(ESC, "I"));
        m_tempo.Delay(IdentifyPause);
        const QByteArray id = m_comm.Input();
        if (id.isEmpty()) {
            status = notFoundText(port, baud);
            PrinterNotFound();
        } else {
            // The identification ends with a terminator that is not shown.
            Detection found;
            found.port = port;
            found.device = m_comm.deviceName();
            found.speed = baud;
            found.handshake = handshake;
            found.identification = id;
            found.shownIdentification = serial::fromAnsi(id.chopped(1));
            status = found.shownIdentification + QStringLiteral("    found on COM ") +
                     portDigit(port) + QStringLiteral(" at ") + serial::speedText(baud) +
                     QStringLiteral(" bauds");
            m_found = found;

            // Presence query: its one-byte answer is dropped. More than one
            // byte is left waiting, and the first of them is then taken for
            // the configuration byte below.
            m_comm.setInBufferCount(0);
            m_comm.Output(command(ESC, "v"));
            m_tempo.Delay(ReplyPause);
            m_comm.setInputMode(serial::MSComm::comInputModeBinary);
            if (m_comm.InBufferCount() == 1) m_comm.Input();

            // Configuration query: the printer's serial configuration byte
            // says which flow control it uses at which speed.
            m_comm.Output(command(GS, "Sf") + FS);
            m_tempo.Delay(ReplyPause);
            m_comm.Output(command(CAN));
            Handshake asked = Handshake::Hardware;
            if (m_comm.InBufferCount() >= 1) {
                const QByteArray reply = m_comm.Input();
                if (!reply.isEmpty()) {
                    const auto config = static_cast<quint8>(reply.at(0));
                    m_found->configuration = config;
                    if ((config & 7) == speedCode(baud) && (config & 0x80) == 0)
                        asked = Handshake::XonXoff;
                }
            }
            m_found->askedHandshake = asked;
            m_view.selectHandshake(asked);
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
    openPort(port, BiosSpeed, Handshake::None);
    m_comm.setInputLen(InputLength);
    m_comm.Output(command(NUL));
    m_comm.setPortOpen(false);
}

bool Detector::biosContact(int port)
{
    openPort(port, BiosSpeed, Handshake::None);
    m_comm.setInputLen(InputLength);
    m_comm.Output(command(CAN));
    // Only a lone CAN is the monitor's echo; anything more is some other
    // device talking.
    const bool echoed = m_tempo.WaitForInput() && m_comm.Input() == command(CAN);
    m_comm.setPortOpen(false);
    return echoed;
}

bool Detector::presenceAnswered(int port, int baud)
{
    openPort(port, baud, Handshake::None);
    m_comm.Output(command(ESC, "v"));
    m_tempo.Delay(ReplyPause);
    if (m_comm.InBufferCount() != 1) {
        m_comm.setPortOpen(false);
        return false;
    }
    // One byte could be line noise at the wrong speed: ask again.
    m_comm.Output(command(CAN));
    m_comm.setInBufferCount(0);
    m_tempo.Delay(ReplyPause);
    m_comm.Output(command(ESC, "v"));
    m_tempo.Delay(ReplyPause);
    if (m_comm.InBufferCount() != 1) {
        m_comm.setPortOpen(false);
        return false;
    }
    m_comm.Input();
    m_comm.setPortOpen(false);
    return true;
}

std::optional<Detection> Detector::searchAllPorts(int onlyPort)
{
    m_found.reset();
    BusyScope busy(m_view);
    ClaimNarrowing narrowing(m_session, m_found);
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

    // Never inside an exchange: the printer sees whole commands only.
    auto stopping = [&] {
        if (!m_view.stopRequested()) return false;
        PrinterNotFound();
        return true;
    };

    // Every port the search may use is claimed before the first byte, and
    // stays claimed across its closes and reopens.
    // A search on one port alone leaves every other port as it is.
    const auto searched = [onlyPort](int port) { return onlyPort == 0 || port == onlyPort; };
    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (!searched(port) || !m_comm.PortExists(port)) continue;
        try {
            m_session.claimPort(port);
        } catch (const serial::PortError &e) {
            fail(port, e);
        }
    }

    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (stopping()) return m_found;
        if (!searched(port) || !m_comm.PortExists(port)) continue;
        present.append(port);
        if (failed.contains(port)) continue;
        try {
            wakeUp(port);
        } catch (const serial::PortError &e) {
            fail(port, e);
        }
    }

    m_tempo.Delay(WakeUpPause);
    if (stopping()) return m_found;

    // Every port gets its BIOS contact before any speed search: a printer
    // that waits in its BIOS monitor needs the reflash, whatever else is there.
    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (stopping()) return m_found;
        if (!searched(port) || !usable(port)) continue;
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
            // The contact left the port at the monitor's speed, without flow
            // control: the reflash starts from there.
            Detection found;
            found.port = port;
            found.device = m_comm.deviceName();
            found.speed = BiosSpeed;
            found.handshake = Handshake::None;
            found.biosMonitor = true;
            m_found = found;
            m_view.showBiosMessage(BiosMessage);
            return m_found;
        }
    }

    int foundPort = 0;
    int foundSpeed = 0;
    for (int port = 1; port <= serial::PortMap::PortCount; ++port) {
        if (!searched(port) || !usable(port)) continue;
        for (const int baud : serial::searchOrder()) {
            if (foundPort) break;
            if (stopping()) return m_found;
            setStatus(QStringLiteral("Attempting to contact printer on COM ") + portDigit(port) +
                      QStringLiteral(" at ") + serial::speedText(baud) + QStringLiteral(" bauds."));
            bool answered = false;
            try {
                answered = presenceAnswered(port, baud);
            } catch (const serial::PortError &e) {
                fail(port, e);
                break;
            }
            if (answered) {
                foundPort = port;
                foundSpeed = baud;
                m_view.selectSpeed(baud);
                m_view.selectPort(port);
            }
        }
    }

    if (stopping()) return m_found;
    if (foundPort) {
        // The identification runs with hardware flow control ("DSR/DTR Mode"),
        // as the port selection screen preselects, although the search ran
        // without flow control; the reflash starts with what it leaves.
        try {
            setStatus(IdentifyPrinter(foundPort, foundSpeed, Handshake::Hardware));
        } catch (const serial::PortError &e) {
            m_view.portFailed(e);
            failed.append(foundPort);
            setStatus(notFoundAnywhereText(failed));
            PrinterNotFound();
        }
    } else {
        setStatus(notFoundAnywhereText(failed));
        PrinterNotFound();
    }
    return m_found;
}

std::optional<Detection> Detector::detectOnPort(int port, int baud, Handshake handshake)
{
    if (port == 0) {
        m_view.showError(QStringLiteral("You must select a serial port"));
        return m_found;
    }
    if (!m_comm.PortExists(port)) {
        m_view.showError(QStringLiteral("This port does not exist"));
        return m_found;
    }
    PrinterNotFound();
    QString failure;
    {
        ClaimNarrowing narrowing(m_session, m_found);
        BusyScope busy(m_view);
        try {
            m_session.claimPort(port);
            setStatus(IdentifyPrinter(port, baud, handshake));
        } catch (const serial::PortError &e) {
            // The label must not keep a previous printer's text.
            setStatus(notFoundText(port, baud));
            failure = describeFailure(port, e);
        }
    }
    if (!failure.isEmpty()) m_view.showError(failure);
    return m_found;
}

} // namespace zudezir::detect
