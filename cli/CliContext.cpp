#include "CliContext.h"

#include <QRegularExpression>
#include <cstdio>

namespace zudezir::cli {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

CliContext::CliContext()
{
    started.start();
}

int CliContext::usePort(const QString &p)
{
    static const QRegularExpression com(QStringLiteral("^(?:COM)?([1-6])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(p.trimmed());
    if (m.hasMatch()) return m.captured(1).toInt();
    if (p.isEmpty() || !p.contains(QLatin1Char('/'))) {
        err() << "zudezir-cli: unknown port \"" << p << "\" (use COM1 to COM6 or a device path)"
              << Qt::endl;
        return 0;
    }
    serial::MSComm &comm = session.comm();
    serial::PortMap map = comm.portMap();
    map.setDevice(1, p);
    comm.setPortMap(map);
    return 1;
}

void CliContext::enableTrace()
{
    session.comm().setTracer(
        [this](bool sent, const QByteArray &bytes, const serial::MSComm &port) {
            QString hex;
            for (unsigned char c : bytes)
                hex += QStringLiteral(" %1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
            err() << QStringLiteral("%1 %2 %3 hs=%4 %5%6")
                         .arg(started.elapsed() / 1000.0, 9, 'f', 3)
                         .arg(port.deviceName(), port.Settings())
                         .arg(port.Handshaking())
                         .arg(sent ? QStringLiteral(">>") : QStringLiteral("<<"), hex)
                  << Qt::endl;
        });
}

} // namespace zudezir::cli
