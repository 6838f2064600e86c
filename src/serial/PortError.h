// Port access failures, kept apart from protocol outcomes and file errors:
// a port that cannot be opened or that fails in use is not a "printer not
// found", and the technician needs to see why.
#pragma once

#include <QString>
#include <stdexcept>

namespace zudezir::serial {

class PortError : public std::runtime_error
{
public:
    enum class Kind {
        NotMapped,
        NotFound,
        Busy,
        PermissionDenied,
        Gone,
        BadSettings,
        Io,
        Console, // a console or terminal of this machine, never opened
    };

    PortError(Kind kind, QString device, QString reason)
        : std::runtime_error(reason.toStdString()), m_kind(kind), m_device(std::move(device)),
          m_reason(std::move(reason))
    {}

    Kind kind() const { return m_kind; }
    const QString &device() const { return m_device; }
    // One plain sentence a technician can act on.
    const QString &reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_device;
    QString m_reason;
};

// "COM2 (/dev/ttyS1): <reason>", as every report of a failed port begins.
inline QString describePortFailure(int port, const PortError &e)
{
    if (e.device().isEmpty()) return QStringLiteral("COM%1: %2").arg(port).arg(e.reason());
    return QStringLiteral("COM%1 (%2): %3").arg(port).arg(e.device(), e.reason());
}

} // namespace zudezir::serial
