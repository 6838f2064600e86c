/*
 * Wraps a SerialBackend behind a port object: it keeps the COM number, the line settings and the
 * handshaking, and hands them to the backend when the port opens. The backend's input and
 * line-note signals are passed on unchanged. Each successful write, and each non-empty read, also
 * goes to the tracer when one is set. The port number and settings are to be set before the port
 * opens.
 */
#include "serial/MSComm.h"

namespace zudezir::serial {

// Takes ownership of the backend, so the backend lives exactly as long as this object.
MSComm::MSComm(std::unique_ptr<SerialBackend> backend, PortMap map, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_map(std::move(map))
{
    connect(m_backend.get(), &SerialBackend::inputArrived, this, &MSComm::inputArrived);
    connect(m_backend.get(), &SerialBackend::lineNote, this, &MSComm::lineNote);
}

MSComm::~MSComm()
{
    if (m_backend && m_backend->isOpen()) {
        // Whoever listens to the notes may be gone already.
        m_backend->disconnect(this);
        try {
            m_backend->close();
        } catch (const PortError &) {
            // Nothing left to tell anyone at this point.
        }
    }
}

void MSComm::setCommPort(int n)
{
    if (PortOpen())
        throw PortError(PortError::Kind::BadSettings, deviceName(),
                        QStringLiteral("the port number cannot change while the port is open"));
    m_commPort = n;
}

void MSComm::setSettings(const QString &settings)
{
    const QStringList parts = settings.split(QLatin1Char(','));
    bool ok = false;
    const int baud = parts.value(0).trimmed().toInt(&ok);
    // Only "baud,N,8,1" passes, in any letter case and with blanks around the parts: "9600,n,8,1"
    // sets baud 9600, while "9600,E,8,1" throws and keeps the previous settings.
    if (!ok || baud <= 0 || parts.size() != 4 ||
        parts[1].trimmed().compare(QLatin1String("N"), Qt::CaseInsensitive) != 0 ||
        parts[2].trimmed() != QLatin1String("8") || parts[3].trimmed() != QLatin1String("1"))
        throw PortError(PortError::Kind::BadSettings, deviceName(),
                        QStringLiteral("unusable line settings \"%1\"").arg(settings));
    m_settings = settings;
    m_line.baud = baud;
}

void MSComm::setHandshaking(int h)
{
    // Any value outside 0 to 2 falls back to 0, no handshaking.
    m_line.handshaking = (h >= 0 && h <= 2) ? h : 0;
}

bool MSComm::PortOpen() const
{
    return m_backend->isOpen();
}

void MSComm::setPortOpen(bool open)
{
    if (!open) {
        m_backend->close();
        return;
    }
    if (m_backend->isOpen()) return;
    const QString device = deviceName();
    // An empty device name means the map has no device for this COM number.
    if (device.isEmpty())
        throw PortError(PortError::Kind::NotMapped, QStringLiteral("COM%1").arg(m_commPort),
                        QStringLiteral("COM%1 is not mapped to any serial device").arg(m_commPort));
    m_backend->open(device, m_line);
}

int MSComm::InBufferCount()
{
    return static_cast<int>(m_backend->bytesAvailable());
}

void MSComm::setInBufferCount(int n)
{
    // Only 0 discards the buffered input; any other value does nothing.
    if (n == 0) m_backend->discardInput();
}

void MSComm::Output(const QByteArray &bytes)
{
    m_backend->write(bytes);
    // Traced once written: a write that fails sent nothing. The bytes may lie
    // in the caller's own buffer (QByteArray::fromRawData), gone after this
    // call: the tracer gets a copy that it may keep.
    if (m_tracer) m_tracer(true, QByteArray(bytes.constData(), bytes.size()), *this);
}

QByteArray MSComm::Input()
{
    // An input length of 0 or less reads up to 1 << 20 = 1048576 bytes at once.
    QByteArray bytes = m_backend->read(m_inputLen > 0 ? m_inputLen : (1 << 20));
    if (m_tracer && !bytes.isEmpty()) m_tracer(false, bytes, *this);
    return bytes;
}

} // namespace zudezir::serial
