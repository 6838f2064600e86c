// zudezir-cli: the wizard's logic from a terminal or a script.
#include "CliContext.h"
#include "detect_cmd.h"
#include "flash_cmd.h"
#include "serial/PortMap.h"
#include "verify_info.h"

#include <QCoreApplication>
#include <QStringList>

using namespace zudezir;

namespace {

void usage()
{
    cli::out()
        << "Usage: zudezir-cli COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  ports            list COM1 to COM6, the device each maps to and whether it exists\n"
           "  detect           search every port and speed for the printer, as Start does\n"
           "  detect --port P --speed S [--handshake xonxoff|hardware]\n"
           "                   one detection exchange, as Detect Printer does\n"
           "  verify FILE      check every record of a .p32 or .fir file\n"
           "  info FILE        show the header fields of a .fir file\n"
           "  flash FILE [--port P --speed S [--handshake H]] [--trace]\n"
           "                   verify, detect and write the firmware into the printer\n"
           "\n"
           "P is COM1 to COM6, or a device path that then serves as COM1.\n"
           "ZUDEZIR_PORTS=dev1,dev2,... overrides the port map (an empty entry: no such port).\n"
        << Qt::flush;
}

int runPorts()
{
    const serial::PortMap map = serial::PortMap::fromEnvironment();
    for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
        const QString dev = map.device(n);
        cli::out() << "COM" << n << "  "
                   << (dev.isEmpty() ? QStringLiteral("(not mapped)") : dev).leftJustified(24)
                   << "  " << (serial::PortExists(map, n) ? "present" : "absent") << '\n';
    }
    cli::out() << Qt::flush;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        usage();
        return args.isEmpty() ? 1 : 0;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("ports")) return runPorts();
    if (command == QLatin1String("verify")) return runVerify(args);
    if (command == QLatin1String("info")) return runInfo(args);
    if (command == QLatin1String("detect")) return runDetect(args);
    if (command == QLatin1String("flash")) return runFlash(args);
    cli::err() << "zudezir-cli: unknown command \"" << command << "\"\n";
    usage();
    return 1;
}
