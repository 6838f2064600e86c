/*
 * Gives every command the shared standard-output and standard-error streams, the single format of
 * an error line, and the CliContext methods that tie a `--port` argument to the session's port
 * map. usePort either picks one of COM1..COM6 or rewrites COM1's device in the map, so later
 * portName and portOf calls see the substituted device. enableTrace hooks two sources into
 * standard error: the port's tracer for bytes, and its lineNote signal for driver notes. Both
 * stamp their lines with the time since the context was built.
 */
#include "CliContext.h"

#include "history/VisibleText.h"
#include "serial/PortInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

namespace zudezir::cli {

using history::visible;

QTextStream &out()
{
    // A function-local static is made on first use and shared by every caller, so text buffered
    // through it keeps its order.
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

void error(const QString &command, const QString &what)
{
    // An empty command gives "zudezir-cli: WHAT", without the space a command would bring.
    err() << "zudezir-cli" << (command.isEmpty() ? QString() : QLatin1Char(' ') + command) << ": "
          << visible(what) << Qt::endl;
}

bool isConsoleDevice(const QString &device)
{
    return serial::isConsoleDevice(device);
}

CliContext::CliContext(QString commandName) : command(std::move(commandName))
{
    // Started at construction: every trace stamp counts seconds from here.
    started.start();
}

int CliContext::usePort(const QString &p)
{
    // Matches "COM3", "com3" or "3" after trimming; "COM7" or "0" fail here and go on to the path
    // check.
    static const QRegularExpression com(QStringLiteral("^(?:COM)?([1-6])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(p.trimmed());
    if (m.hasMatch()) return m.captured(1).toInt();
    // Text without a slash is neither a port name nor a path (e.g. "COM7", "ttyUSB0"), so it is
    // refused; 0 tells the caller a message was already given.
    if (p.isEmpty() || !p.contains(QLatin1Char('/'))) {
        fail(QStringLiteral("unknown port \"%1\" (use COM1 to COM6 or a device path)").arg(p));
        return 0;
    }
    // The path replaces COM1's device in a copy of the map, which is then set back; "/dev/ttyUSB0"
    // makes COM1 that device and returns 1.
    serial::MSComm &comm = session.comm();
    serial::PortMap map = comm.portMap();
    map.setDevice(1, p);
    comm.setPortMap(map);
    return 1;
}

QString CliContext::portName(int port) const
{
    const QString device = session.comm().portMap().device(port);
    return QStringLiteral("COM%1 (%2)")
        .arg(port)
        .arg(device.isEmpty() ? QStringLiteral("not mapped") : device);
}

int CliContext::portOf(const QString &device) const
{
    // An empty device never matches, not even a port mapped to nothing; the lowest matching number
    // wins.
    for (int n = 1; n <= serial::PortMap::PortCount; ++n)
        if (!device.isEmpty() && session.comm().portMap().device(n) == device) return n;
    return 0;
}

void CliContext::enableTrace()
{
    session.comm().setTracer(
        [this](bool sent, const QByteArray &bytes, const serial::MSComm &port) {
            // Builds e.g. " 4D 03": each byte as two upper-case hex digits after a space.
            QString hex;
            for (unsigned char c : bytes)
                hex += QStringLiteral(" %1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
            // Elapsed seconds to the millisecond in a nine-wide field, device, settings,
            // handshake, ">>" sent or "<<" received, then the hex.
            err() << QStringLiteral("%1 %2 %3 hs=%4 %5%6")
                         .arg(started.elapsed() / 1000.0, 9, 'f', 3)
                         .arg(visible(port.deviceName()), port.Settings())
                         .arg(port.Handshaking())
                         .arg(sent ? QStringLiteral(">>") : QStringLiteral("<<"), hex)
                  << Qt::endl;
        });
    // The driver's answers (low latency) among the bytes, in the same form.
    serial::MSComm &comm = session.comm();
    // The context object is comm, so the connection goes away with the port object.
    QObject::connect(&comm, &serial::MSComm::lineNote, &comm, [this, &comm](const QString &text) {
        err() << QStringLiteral("%1 %2 %3 hs=%4 -- %5")
                     .arg(started.elapsed() / 1000.0, 9, 'f', 3)
                     .arg(visible(comm.deviceName()), comm.Settings())
                     .arg(comm.Handshaking())
                     .arg(text)
              << Qt::endl;
    });
}

} // namespace zudezir::cli
