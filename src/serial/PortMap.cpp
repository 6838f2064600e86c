/*
 * Maps COM numbers 1 to 6 onto device names kept in a zero-based list, built from the environment
 * override, a comma-separated list, or the machine's serial ports in a fixed order. The
 * constructor caps the list at PortCount; lookups outside 1 to 6 or past the list's end give an
 * empty name. deviceExists checks a name without opening it: on Windows against the enumerated
 * ports, elsewhere by stat, and on Linux also by the device number's sysfs subsystem.
 */
#include "serial/PortMap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace zudezir::serial {

PortMap::PortMap(QStringList devices) : m_devices(std::move(devices))
{
    // Entries past the sixth are dropped, so every map built here has at most PortCount entries.
    while (m_devices.size() > PortCount)
        m_devices.removeLast();
}

PortMap PortMap::parse(const QString &list)
{
    QStringList devices;
    // Empty entries stay as empty strings, so ",/dev/ttyUSB0" leaves COM1 unmapped and puts the
    // adapter at COM2.
    for (const QString &entry : list.split(QLatin1Char(',')))
        devices << entry.trimmed();
    return PortMap(devices);
}

PortMap PortMap::fromEnvironment()
{
    // A variable that is set but empty still counts: parse then yields one empty entry and no port
    // is mapped.
    if (qEnvironmentVariableIsSet("ZUDEZIR_PORTS"))
        return parse(qEnvironmentVariable("ZUDEZIR_PORTS"));
    return machineDefault();
}

PortMap PortMap::machineDefault()
{
#ifdef Q_OS_WIN
    QStringList devices;
    for (int n = 1; n <= PortCount; ++n)
        devices << QStringLiteral("COM%1").arg(n);
    return PortMap(devices);
#else
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    return defaultOrder(devices);
#endif
}

PortMap PortMap::defaultOrder(const QStringList &devices)
{
    struct Found
    {
        int group;
        int number;
        QString path;
    };
    QList<Found> found;
    static const QRegularExpression rx(QStringLiteral("^tty(S|USB|ACM)(\\d+)$"));
    for (const QString &path : devices) {
        const auto m = rx.match(QFileInfo(path).fileName());
        // Names outside the three patterns are dropped, not ranked last.
        if (!m.hasMatch()) continue;
        const QString kind = m.captured(1);
        const int group = kind == QLatin1String("S") ? 0 : kind == QLatin1String("USB") ? 1 : 2;
        found.append({group, m.captured(2).toInt(), path});
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        // For example ttyUSB0, ttyACM0, ttyS1 come out as ttyS1, ttyUSB0, ttyACM0, which become
        // COM1 to COM3.
        return a.group != b.group ? a.group < b.group : a.number < b.number;
    });
    QStringList ordered;
    for (const Found &f : found)
        ordered << f.path;
    return PortMap(ordered);
}

QString PortMap::device(int n) const
{
    if (n < 1 || n > PortCount) return {};
    // value gives an empty string for an index past the list's end, so a short map reads as
    // unmapped ports.
    return m_devices.value(n - 1);
}

void PortMap::setDevice(int n, const QString &device)
{
    if (n < 1 || n > PortCount) return;
    // Pads with empty entries: setDevice(4, ...) on a two-entry list adds two, leaving COM3
    // unmapped.
    while (m_devices.size() < n)
        m_devices << QString();
    m_devices[n - 1] = device;
}

bool deviceExists(const QString &device)
{
    if (device.isEmpty()) return false;
#ifdef Q_OS_WIN
    const auto ports = QSerialPortInfo::availablePorts();
    return std::any_of(ports.begin(), ports.end(), [&](const QSerialPortInfo &p) {
        return p.portName().compare(device, Qt::CaseInsensitive) == 0;
    });
#else
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
#ifdef Q_OS_LINUX
    // A terminal device: the kernel files it under the tty class, except
    // pseudo-terminals (majors 136 to 143), which have no sysfs entry.
    const unsigned maj = major(st.st_rdev);
    if (maj >= 136 && maj <= 143) return true;
    const QString sys =
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(maj).arg(minor(st.st_rdev));
    const QString cls = QFileInfo(sys).canonicalFilePath();
    // An unresolvable subsystem link still counts as present; only a node filed under a class
    // other than tty is rejected.
    return cls.isEmpty() || cls.endsWith(QLatin1String("/tty"));
#else
    return true;
#endif
#endif
}

bool PortExists(const PortMap &map, int n)
{
    return deviceExists(map.device(n));
}

} // namespace zudezir::serial
