// COM1 to COM6 and the devices they stand for.
//
// On Windows the COM ports are the devices themselves. On Linux the default
// map takes the machine's serial devices in a fixed order: built-in ports
// (ttyS0, ttyS1, ... by number) first, then USB adapters (ttyUSB*, then
// ttyACM*, by number). ZUDEZIR_PORTS overrides it: a comma-separated list of
// device paths for COM1, COM2, ...; an empty entry means no such port.
#pragma once

#include <QString>
#include <QStringList>

namespace zudezir::serial {

class PortMap
{
public:
    static constexpr int PortCount = 6;

    PortMap() = default;
    explicit PortMap(QStringList devices);

    // ZUDEZIR_PORTS when set, else the machine's default order.
    static PortMap fromEnvironment();
    static PortMap machineDefault();
    // The default order over the given serial devices (paths such as
    // "/dev/ttyUSB0"): built-in ports, then USB adapters, then ACM devices,
    // each by number; other devices are left out.
    static PortMap defaultOrder(const QStringList &devices);
    static PortMap parse(const QString &list);

    // The device for port n (1 to 6), empty when unmapped.
    QString device(int n) const;
    void setDevice(int n, const QString &device);

private:
    QStringList m_devices;
};

// True when port n maps to a serial device that is there (a pseudo-terminal
// counts). It never opens the port.
bool PortExists(const PortMap &map, int n);
bool deviceExists(const QString &device);

} // namespace zudezir::serial
