// What a serial device is: its stable names, its driver and adapter, who
// holds it, whether it is a console, and who may open it.
//
// Everything is read from the kernel's and the system's own files (/sys,
// /dev, /proc, /etc, /run, the udev rule folders). Their places come in
// SystemPaths, so that the same code can describe another tree laid out the
// same way, such as a mounted system image.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zudezir::serial {

struct SystemPaths
{
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
    QString proc = QStringLiteral("/proc");
    QString etc = QStringLiteral("/etc");
    QString run = QStringLiteral("/run");
    // In rising precedence: a file of the same name in a later folder masks
    // one in an earlier folder, as udev does.
    QStringList udevRules = {
        QStringLiteral("/lib/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d"),
        QStringLiteral("/run/udev/rules.d"), QStringLiteral("/etc/udev/rules.d")};

    // The same layout below `root`.
    static SystemPaths under(const QString &root);
};

// A process that has the device open.
struct PortHolder
{
    qint64 pid = 0;
    QString program;
    // "minicom (pid 4242)"
    QString text() const;
};

struct PortInfo
{
    QString device;    // as given
    QString canonical; // links followed
    QString name;      // the kernel's name: ttyUSB0
    bool exists = false;
    bool console = false;
    QStringList byId;
    QStringList byPath;
    QString driver;
    QString vendorId; // four hex digits, empty when not a USB device
    QString productId;
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString number; // "188:0", from the kernel's device entry

    bool isUsb() const { return !vendorId.isEmpty(); }
    // The name that survives a replug: by-id first, then by-path, else the
    // device itself.
    QString stableName() const;
    // What the adapter is, in a few words: "FTDI FT232R USB UART, serial
    // A10K3XYZ (0403:6001)"; the driver for a built-in port; empty when the
    // kernel says nothing.
    QString adapter() const;
};

// Describes the device; the holders are looked up apart (it walks /proc).
PortInfo describePort(const QString &device, const SystemPaths &paths = {});
// Every serial device of the machine, in the default map's order (built-in
// ports, then USB adapters), as paths below paths.dev.
QStringList serialDevices(const SystemPaths &paths = {});
// The processes other than this one that have the device open.
QList<PortHolder> portHolders(const QString &device, const SystemPaths &paths = {});

// A console or terminal of this machine, never a printer's port: virtual
// consoles, /dev/tty, /dev/console, the pseudo-terminal multiplexer (any of
// its nodes), and the device that is the system's active console. Decided by
// the device number, whatever path or link names it.
bool isConsoleDevice(const QString &device, const SystemPaths &paths = {});
// The same for what an open descriptor is.
bool isConsoleDescriptor(int fd, const SystemPaths &paths = {});

// Whom the permission check is about.
struct Identity
{
    unsigned uid = 0;
    QString user;
    unsigned primaryGroup = 0;   // from the user database
    QList<unsigned> loginGroups; // the groups this process runs with

    static Identity current();
};

struct DeviceAccess
{
    enum class Verdict {
        Allowed,
        Missing,        // no such device
        NotInGroup,     // the group may open it; the user is not in it
        NewLoginNeeded, // in the group, but not in this login's groups
        Denied,         // neither the user nor the group may open it
    };
    Verdict verdict = Verdict::Missing;
    QString group;              // its name, or its number when it has none
    bool inGroup = false;       // per the group file (or the primary group)
    bool inLoginGroups = false; // per this process
};

// From the device's owner, group and mode; the group names and members come
// from paths.etc/group.
DeviceAccess checkAccess(const QString &device, const Identity &who, const SystemPaths &paths = {});
// For this process: what the kernel says (access lists included) first.
DeviceAccess checkAccessNow(const QString &device, const SystemPaths &paths = {});
// "it belongs to the group dialout, and you are not in it"
QString accessSummary(const DeviceAccess &access);
// "no permission to open /dev/ttyUSB0: ..." with what to do.
QString permissionMessage(const QString &device, const DeviceAccess &access);
// The commands that fix it, empty when allowed.
QString permissionFix(const DeviceAccess &access);

} // namespace zudezir::serial
