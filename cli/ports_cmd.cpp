/*
 * Lists the serial ports for the ports command. runPorts checks the arguments, builds the port map
 * from the environment and lists either COM1 to COM6 or every serial device, using default system
 * paths in both cases. listPorts shows each COM number's device and state, and listAllPorts shows
 * each device with the COM number it maps to. details prints what the system knows of a device and
 * who holds it. listAllPorts ends with a ZUDEZIR_PORTS line built from the devices' stable names.
 */
#include "ports_cmd.h"

#include "CliContext.h"
#include "history/VisibleText.h"

namespace zudezir::cli {

using history::visible;

namespace {

const char PortsUsage[] =
    "Usage: zudezir-cli ports [--all]\n"
    "\n"
    "Lists COM1 to COM6, the device each maps to (ZUDEZIR_PORTS or the\n"
    "machine's serial devices in order) and whether it is present, with what\n"
    "the system knows of it: its stable names (/dev/serial/by-id, by-path), the\n"
    "driver, the USB ids, manufacturer, product and serial number, the program\n"
    "that holds it, and \"system console, not used\" for the console.\n"
    "\n"
    "  --all   every serial device of the machine, mapped or not, and the\n"
    "          ZUDEZIR_PORTS line that maps them by their stable names\n";

// The lines below a device's own line: what the kernel has to say of it.
void details(QTextStream &out, const serial::PortInfo &info, const serial::SystemPaths &paths)
{
    const QString indent = QStringLiteral("      ");
    auto line = [&](const char *label, const QString &value) {
        // Empty values are left out, so a device without USB data simply has fewer lines.
        if (!value.isEmpty()) out << indent << label << ": " << visible(value) << '\n';
    };
    for (const QString &name : info.byId)
        line("by-id", name);
    for (const QString &name : info.byPath)
        line("by-path", name);
    line("driver", info.driver);
    if (info.isUsb()) line("USB id", info.vendorId + QLatin1Char(':') + info.productId);
    line("manufacturer", info.manufacturer);
    line("product", info.product);
    line("serial number", info.serialNumber);
    // Holders are not looked up for a device that does not exist or for the console.
    if (!info.exists || info.console) return;
    for (const serial::PortHolder &holder : serial::portHolders(info.device, paths))
        out << indent << "in use by " << visible(holder.text()) << '\n';
}

QString state(const serial::PortInfo &info, bool present)
{
    // The console's note outranks presence, so it is never shown as simply present.
    if (info.console) return QStringLiteral("system console, not used");
    return present ? QStringLiteral("present") : QStringLiteral("absent");
}

} // namespace

void listPorts(QTextStream &out, const serial::PortMap &map, const serial::SystemPaths &paths)
{
    for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
        const QString dev = map.device(n);
        const serial::PortInfo info = serial::describePort(dev, paths);
        out << "COM" << n << "  "
            << (dev.isEmpty() ? QStringLiteral("(not mapped)") : visible(dev)).leftJustified(24)
            << "  " << state(info, serial::PortExists(map, n)) << '\n';
        if (info.exists) details(out, info, paths);
    }
    out << Qt::flush;
}

void listAllPorts(QTextStream &out, const serial::PortMap &map, const serial::SystemPaths &paths)
{
    const QStringList devices = serial::serialDevices(paths);
    if (devices.isEmpty()) {
        out << "No serial device found\n" << Qt::flush;
        return;
    }
    QStringList stable;
    for (const QString &device : devices) {
        const serial::PortInfo info = serial::describePort(device, paths);
        QString mapped;
        for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
            const QString entry = map.device(n);
            // A mapping is matched by canonical path, so a stable name in ZUDEZIR_PORTS still
            // matches the device it points to. If two entries match, the later COM number wins.
            if (!entry.isEmpty() && serial::describePort(entry, paths).canonical == info.canonical)
                mapped = QStringLiteral("COM%1").arg(n);
        }
        out << visible(device).leftJustified(30) << "  "
            << (info.console       ? QStringLiteral("system console, not used")
                : mapped.isEmpty() ? QStringLiteral("not mapped")
                                   : mapped)
            << '\n';
        details(out, info, paths);
        // The console is left out of the suggested line, since it is never used.
        if (!info.console) stable << info.stableName();
    }
    if (stable.isEmpty()) {
        out << "No serial device that could be mapped\n" << Qt::flush;
        return;
    }
    // The map holds six ports: the first six, in the default order.
    out << '\n'
        << "ZUDEZIR_PORTS=" << visible(stable.mid(0, serial::PortMap::PortCount).join(',')) << '\n';
    // Example: 8 mappable devices with six ports gives the first six in the line and "(2 more
    // devices ...)".
    if (stable.size() > serial::PortMap::PortCount)
        out << "(" << stable.size() - serial::PortMap::PortCount
            << " more devices than COM1 to COM6 can hold; edit the line to choose)\n";
    out << Qt::flush;
}

int runPorts(const QStringList &args)
{
    bool all = false;
    for (const QString &arg : args) {
        // Help is looked for before any argument is checked, so it wins over an unknown one.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out() << PortsUsage << Qt::flush;
            return 0;
        }
    }
    for (const QString &arg : args) {
        // A second --all is rejected as an unknown argument, because all is already set.
        if (arg == QLatin1String("--all") && !all) {
            all = true;
            continue;
        }
        error(QStringLiteral("ports"), QStringLiteral("unknown argument \"%1\"").arg(arg));
        err() << PortsUsage << Qt::flush;
        return 1;
    }
    const serial::PortMap map = serial::PortMap::fromEnvironment();
    if (all)
        listAllPorts(out(), map, {});
    else
        listPorts(out(), map, {});
    return 0;
}

} // namespace zudezir::cli
