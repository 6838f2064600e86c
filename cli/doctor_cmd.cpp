/*
 * Checks the mapped serial ports and the system around them, writing one ok, note or FAIL line per
 * check through Report, and gives the same diagnosis as a one-line fix after a port error.
 * DoctorSetup::thisMachine gathers the port map, the identity, a low-latency probe and a lock
 * probe. runDoctorChecks then goes through each mapped port (presence, console, access, holders,
 * low latency), then ModemManager, brltty rules, the device lock and the pages, in that order. The
 * ModemManager check reads the adapters that the port loop collected. Every system folder read
 * comes from SystemPaths.
 */
#include "doctor_cmd.h"

#include "CliContext.h"
#include "history/VisibleText.h"
#include "serial/DeviceLock.h"
#include "serial/LowLatency.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zudezir::cli {

using history::visible;

namespace {

// Printed to out() for --help or -h, and to err() after an unknown argument.
const char DoctorUsage[] =
    "Usage: zudezir-cli doctor\n"
    "\n"
    "Checks what could keep the program from a printer on a serial port, one\n"
    "line per check, each failed check followed by what to do: whether you may\n"
    "open each mapped device (its group, and whether a new login is needed),\n"
    "another program holding it, ModemManager probing the adapters, a brltty\n"
    "rule claiming an adapter, a port that is the system console, low latency on\n"
    "each port, the device lock and the instruction pages.\n"
    "Exit status: 0 when nothing is in the way, 1 otherwise.\n";

// A page folder passes only when it holds all ten of these; a folder missing any one of them is
// passed over.
const QStringList PageNames = {QStringLiteral("Step1.html"),
                               QStringLiteral("Step1NotFound.html"),
                               QStringLiteral("Step1bis.html"),
                               QStringLiteral("Step2.html"),
                               QStringLiteral("Step2FileCorrupt.html"),
                               QStringLiteral("Step3.html"),
                               QStringLiteral("Step3Err1.html"),
                               QStringLiteral("Step3Err2.html"),
                               QStringLiteral("Step3Fin.html"),
                               QStringLiteral("Step3bis.html")};

// Returns the first line, read up to 4096 bytes and trimmed. It returns empty when the path is no
// regular file or cannot be opened, so callers treat a missing file like an empty one.
QString firstLine(const QString &path)
{
    if (!QFileInfo(path).isFile()) return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

// Only all-digit entries under paths.proc are looked at, which skips names such as "self". The
// process name must equal "ModemManager" exactly, after trimming.
bool modemManagerRunning(const serial::SystemPaths &paths)
{
    const QDir proc(paths.proc);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (digits.match(pid).hasMatch() &&
            firstLine(proc.filePath(pid) + QStringLiteral("/comm")) ==
                QLatin1String("ModemManager"))
            return true;
    return false;
}

// udev's record of the device carries the properties its rules set.
bool toldToLeaveAlone(const serial::PortInfo &info, const serial::SystemPaths &paths)
{
    // Without a device number the udev record cannot be found, so the adapter counts as not
    // protected. Its record is read from the file named "c" followed by info.number.
    if (info.number.isEmpty()) return false;
    QFile data(paths.run + QStringLiteral("/udev/data/c") + info.number);
    if (!QFileInfo(data.fileName()).isFile() || !data.open(QIODevice::ReadOnly)) return false;
    while (!data.atEnd())
        if (data.readLine(4096).trimmed() == "E:ID_MM_DEVICE_IGNORE=1") return true;
    return false;
}

// vendor and product are the hex ids as numbers; text keeps them as read, for messages.
struct UsbDevice
{
    unsigned vendor = 0;
    unsigned product = 0;
    QString text; // "1a86:7523 USB Serial"
};

// Entries without both idVendor and idProduct are skipped. For example, idVendor "1a86" becomes
// 0x1a86, and the text drops the trailing label when the product file is empty or missing.
QList<UsbDevice> connectedUsbDevices(const serial::SystemPaths &paths)
{
    QList<UsbDevice> found;
    const QDir bus(paths.sys + QStringLiteral("/bus/usb/devices"));
    for (const QString &name :
         bus.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString here = bus.filePath(name);
        const QString vendor = firstLine(here + QStringLiteral("/idVendor"));
        const QString product = firstLine(here + QStringLiteral("/idProduct"));
        if (vendor.isEmpty() || product.isEmpty()) continue;
        const QString label = firstLine(here + QStringLiteral("/product"));
        found.append({vendor.toUInt(nullptr, 16), product.toUInt(nullptr, 16),
                      vendor + QLatin1Char(':') + product +
                          (label.isEmpty() ? QString() : QLatin1Char(' ') + label)});
    }
    return found;
}

// One brltty rule file and the connected device it names.
struct Claim
{
    QString rule; // the file's path
    UsbDevice device;
};

// brltty's rules name the braille displays it serves by USB id; several of
// those ids are common serial adapter chips, which it then takes over.
QList<Claim> brlttyClaims(const serial::SystemPaths &paths)
{
    // Later folders mask files of the same name in earlier ones.
    QMap<QString, QString> rules;
    // Folders are read in paths.udevRules order, so a file name seen again in a later folder
    // replaces the earlier path. QMap then hands the rules back sorted by file name.
    for (const QString &folder : paths.udevRules) {
        const QDir dir(folder);
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::System, QDir::Name))
            if (file.fileName().endsWith(QLatin1String(".rules")))
                rules[file.fileName()] = file.absoluteFilePath();
    }
    // Two line forms are understood. The first is ENV{PRODUCT}=="1a86/7523/...", which gives
    // vendor 0x1a86 and product 0x7523. The second has ATTR or ATTRS idVendor and idProduct on the
    // same line.
    static const QRegularExpression product(
        QStringLiteral("ENV\\{PRODUCT\\}==\"([0-9a-fA-F]+)/([0-9a-fA-F]+)/"));
    static const QRegularExpression vendorAttr(
        QStringLiteral("ATTRS?\\{idVendor\\}==\"([0-9a-fA-F]+)\""));
    static const QRegularExpression productAttr(
        QStringLiteral("ATTRS?\\{idProduct\\}==\"([0-9a-fA-F]+)\""));
    const QList<UsbDevice> devices = connectedUsbDevices(paths);
    QList<Claim> claims;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it) {
        // Only rule files whose name contains "brltty" are read.
        if (!it.key().contains(QLatin1String("brltty"))) continue;
        QFile file(it.value());
        // A link to /dev/null masks the rule; only plain files are read.
        if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            // Each line is read up to 64 KiB and trimmed, so indented comments are skipped too.
            const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
            if (line.startsWith(QLatin1Char('#'))) continue;
            unsigned vendor = 0, prod = 0;
            // The ENV{PRODUCT} form wins when it matches. A line with only one of the two
            // attributes is skipped.
            if (const auto m = product.match(line); m.hasMatch()) {
                vendor = m.captured(1).toUInt(nullptr, 16);
                prod = m.captured(2).toUInt(nullptr, 16);
            } else if (const auto v = vendorAttr.match(line), p = productAttr.match(line);
                       v.hasMatch() && p.hasMatch()) {
                vendor = v.captured(1).toUInt(nullptr, 16);
                prod = p.captured(1).toUInt(nullptr, 16);
            } else {
                continue;
            }
            for (const UsbDevice &device : devices) {
                if (device.vendor != vendor || device.product != prod) continue;
                // Each vendor/product pair is reported once, under the first rule in name order
                // that names it. The same holds when two identical adapters are plugged in.
                const bool known = std::any_of(claims.begin(), claims.end(), [&](const Claim &c) {
                    return c.device.vendor == vendor && c.device.product == prod;
                });
                if (!known) claims.append({it.value(), device});
            }
        }
    }
    return claims;
}

// Names only the rule's file name, because masking works by putting a same-named link in
// /etc/udev/rules.d.
QString brlttyFix(const QString &rule)
{
    return QStringLiteral("sudo apt remove brltty (or keep it and mask the rule: sudo ln -s "
                          "/dev/null /etc/udev/rules.d/%1 && sudo udevadm control --reload), "
                          "then plug the adapter in again")
        .arg(QFileInfo(rule).fileName());
}

// Builds one udev rule per USB adapter from its id strings, or one rule for every ttyUSB* and
// ttyACM* port when none is USB. Duplicates are dropped, so two identical adapters give one rule.
// Joining with "' '" makes each rule its own quoted printf argument, and '%s\n' writes one rule
// per line.
QString modemManagerFix(const QList<serial::PortInfo> &adapters)
{
    QStringList rules;
    for (const serial::PortInfo &info : adapters)
        if (info.isUsb())
            rules << QStringLiteral("ACTION==\"add|change\", SUBSYSTEM==\"tty\", "
                                    "ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", "
                                    "ENV{ID_MM_DEVICE_IGNORE}=\"1\"")
                         .arg(info.vendorId, info.productId);
    if (rules.isEmpty())
        rules << QStringLiteral("ACTION==\"add|change\", SUBSYSTEM==\"tty\", "
                                "KERNEL==\"ttyUSB*|ttyACM*\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
    rules.removeDuplicates();
    return QStringLiteral("printf '%s\\n' '%1' | sudo tee /etc/udev/rules.d/99-zudezir.rules && "
                          "sudo udevadm control --reload && sudo udevadm trigger "
                          "(or, with no modem to serve: sudo systemctl disable --now ModemManager)")
        .arg(rules.join(QLatin1String("' '")));
}

// Prints the three tags padded to the same width and passes all text through visible(). Only fail
// sets the result that runDoctorChecks returns.
class Report
{
public:
    explicit Report(QTextStream &out) : m_out(out) {}
    void ok(const QString &what) { m_out << "ok    " << visible(what) << '\n'; }
    void note(const QString &what) { m_out << "note  " << visible(what) << '\n'; }
    void fail(const QString &what, const QString &fix)
    {
        m_failed = true;
        m_out << "FAIL  " << visible(what) << '\n';
        // The fix goes indented under its FAIL line; an empty fix prints no second line.
        if (!fix.isEmpty()) m_out << "      to fix: " << visible(fix) << '\n';
    }
    bool failed() const { return m_failed; }

private:
    QTextStream &m_out;
    bool m_failed = false;
};

#ifdef Q_OS_LINUX
// The port layer's own request, on a descriptor of our own, put back at
// once: what doctor reports is what an open of the port gets.
LatencyAnswer tryLowLatency(const QString &device)
{
    // Only a Busy lock stops the try. A lock that could not be taken for other reasons still lets
    // the port be opened. O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY
    // keeps the port from becoming the controlling terminal.
    serial::DeviceLock lock;
    if (lock.acquire(device) == serial::DeviceLock::Result::Busy)
        return {LatencyAnswer::Result::NotTried, QStringLiteral("in use by another program")};
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {LatencyAnswer::Result::NotTried, QString::fromLocal8Bit(std::strerror(errno))};
    // The setting is put back on the same descriptor before it is closed, so the port is left as
    // it was found. The result of putting it back is ignored.
    const serial::LowLatency request = serial::requestLowLatency(fd);
    const LatencyAnswer answer{request.granted() ? LatencyAnswer::Result::Granted
                                                 : LatencyAnswer::Result::Refused,
                               request.why};
    (void)serial::restoreLowLatency(fd, request);
    ::close(fd);
    return answer;
}
#endif

} // namespace

// askKernel is true here, so the kernel's answer replaces the mode-based one. lowLatency is only
// set on Linux; elsewhere it stays empty and that check is skipped.
DoctorSetup DoctorSetup::thisMachine()
{
    DoctorSetup setup;
    setup.map = serial::PortMap::fromEnvironment();
    setup.who = serial::Identity::current();
    setup.askKernel = true;
#ifdef Q_OS_LINUX
    setup.lowLatency = tryLowLatency;
#endif
    // Locked and Busy both show that the lock folder works. Unsafe passes on the lock's own
    // problem text, and the remaining results get the generic message.
    setup.lockProblem = [] {
        serial::DeviceLock lock;
        // Any character device will do: the lock is about the folder.
        switch (lock.acquire(QStringLiteral("/dev/null"))) {
        case serial::DeviceLock::Result::Locked:
        case serial::DeviceLock::Result::Busy:
            return QString();
        case serial::DeviceLock::Result::Unsafe:
            return lock.problem();
        case serial::DeviceLock::Result::NotADevice:
        case serial::DeviceLock::Result::Unavailable:
            break;
        }
        return QStringLiteral("no lock folder can be used");
    };
    // Pages are looked for next to the executable first, then in the folder relative to it given
    // by ZUDEZIR_PAGES_FROM_BIN when that is defined.
    const QString bin = QCoreApplication::applicationDirPath();
    setup.pageFolders << bin;
#ifdef ZUDEZIR_PAGES_FROM_BIN
    setup.pageFolders << QDir::cleanPath(bin + QStringLiteral("/" ZUDEZIR_PAGES_FROM_BIN));
#endif
    return setup;
}

// Order matters: adapters is filled by the port loop and read by the ModemManager check after it.
int runDoctorChecks(QTextStream &out, const DoctorSetup &setup)
{
    Report report(out);
    QList<serial::PortInfo> adapters;
    bool anyPort = false;
    // Slots run 1 to PortCount; unmapped slots give an empty device and are skipped. The label
    // reads like "COM3 /dev/ttyUSB0".
    for (int n = 1; n <= serial::PortMap::PortCount; ++n) {
        const QString device = setup.map.device(n);
        if (device.isEmpty()) continue;
        anyPort = true;
        const QString port = QStringLiteral("COM%1 %2").arg(n).arg(device);
        const serial::PortInfo info = serial::describePort(device, setup.paths);
        if (!info.exists) {
            report.fail(port + QStringLiteral(": not there"),
                        QStringLiteral("plug the adapter in, or correct ZUDEZIR_PORTS "
                                       "(zudezir-cli ports --all prints a line for the devices "
                                       "that are there)"));
            continue;
        }
        // A console port is not added to adapters, so ModemManager is never checked against it.
        if (info.console) {
            // Never opened, never searched: in nobody's way, but no printer
            // can be reached there either.
            report.note(port + QStringLiteral(": system console, not used (connect the printer "
                                              "to another port)"));
            continue;
        }
        // A port counts as an adapter when it is USB or its name starts with ttyACM or ttyUSB.
        if (info.isUsb() || info.name.startsWith(QLatin1String("ttyACM")) ||
            info.name.startsWith(QLatin1String("ttyUSB")))
            adapters << info;
        // With askKernel, the kernel's verdict fully replaces the one worked out from identity and
        // file mode.
        serial::DeviceAccess access = serial::checkAccess(device, setup.who, setup.paths);
        if (setup.askKernel) access = serial::checkAccessNow(device, setup.paths);
        const bool allowed = access.verdict == serial::DeviceAccess::Verdict::Allowed;
        if (allowed)
            report.ok(port + QStringLiteral(": ") + serial::accessSummary(access));
        else
            report.fail(port + QStringLiteral(": ") + serial::accessSummary(access),
                        serial::permissionFix(access));
        // Each holder is its own FAIL. A ModemManager holder gets the udev fix for this port
        // alone; any other holder is told to close first.
        const QList<serial::PortHolder> holders = serial::portHolders(device, setup.paths);
        for (const serial::PortHolder &holder : holders)
            report.fail(port + QStringLiteral(": in use by ") + holder.text(),
                        holder.program == QLatin1String("ModemManager")
                            ? modemManagerFix({info})
                            : QStringLiteral("close %1 first").arg(holder.text()));
        // Low latency is only tried on a port that passed access and has no holder, and only when
        // a probe is set.
        if (!allowed || !holders.isEmpty() || !setup.lowLatency) continue;
        const LatencyAnswer latency = setup.lowLatency(device);
        if (latency.result == LatencyAnswer::Result::Granted)
            report.ok(port + QStringLiteral(": low latency granted"));
        else if (latency.result == LatencyAnswer::Result::Refused)
            // No error: the transfer works, only each acknowledgement may
            // wait for the adapter's timer.
            report.note(port + QStringLiteral(": low latency refused (%1); each acknowledgement "
                                              "may wait for the adapter's timer")
                                   .arg(latency.why));
        else
            report.note(port + QStringLiteral(": low latency not tried (%1)").arg(latency.why));
    }
    // No mapped port at all is a note, not a failure, so it alone still ends with 0.
    if (!anyPort)
        report.note(QStringLiteral("no port is mapped (zudezir-cli ports --all lists the serial "
                                   "devices)"));

    // Adapters whose udev record carries ID_MM_DEVICE_IGNORE=1 are left out. With two adapters and
    // one of them ignored, the FAIL names only the other, and the fix covers only that one.
    if (!modemManagerRunning(setup.paths)) {
        report.ok(QStringLiteral("ModemManager: not running"));
    } else {
        QStringList probed;
        QList<serial::PortInfo> unprotected;
        for (const serial::PortInfo &info : adapters)
            if (!toldToLeaveAlone(info, setup.paths)) {
                probed << info.device;
                unprotected << info;
            }
        if (probed.isEmpty())
            report.ok(QStringLiteral("ModemManager: running, and leaves the adapters alone"));
        else
            report.fail(QStringLiteral("ModemManager: running, and may probe %1 with modem "
                                       "commands (no ID_MM_DEVICE_IGNORE)")
                            .arg(probed.join(QLatin1String(", "))),
                        modemManagerFix(unprotected));
    }

    const QList<Claim> claims = brlttyClaims(setup.paths);
    // ok is printed only when no claim is found; otherwise each claim is its own FAIL.
    if (claims.isEmpty()) report.ok(QStringLiteral("brltty: claims no connected adapter"));
    for (const Claim &claim : claims)
        report.fail(QStringLiteral("brltty: %1 claims the adapter %2, which then vanishes")
                        .arg(claim.rule, claim.device.text),
                    brlttyFix(claim.rule));

    // When the setup carries no lockProblem, the lock check is skipped entirely.
    if (setup.lockProblem) {
        const QString problem = setup.lockProblem();
        if (problem.isEmpty())
            report.ok(QStringLiteral("device lock: usable"));
        else
            report.fail(QStringLiteral("device lock: ") + problem,
                        QStringLiteral("sudo systemd-tmpfiles --create (it makes /run/lock), or "
                                       "set XDG_RUNTIME_DIR to a folder of your own"));
    }

    // The first folder in pageFolders order that holds every page wins. If none does, the FAIL
    // lists every folder that was searched.
    QString pages;
    for (const QString &folder : setup.pageFolders) {
        if (std::all_of(PageNames.begin(), PageNames.end(), [&](const QString &page) {
                return QFileInfo(folder + QLatin1Char('/') + page).isFile();
            })) {
            pages = folder;
            break;
        }
    }
    if (!pages.isEmpty())
        report.ok(QStringLiteral("pages: %1").arg(pages));
    else
        report.fail(QStringLiteral("pages: missing (looked in %1)")
                        .arg(setup.pageFolders.join(QLatin1String(", "))),
                    QStringLiteral("install the package again, or build the tree (the pages "
                                   "land in build/bin)"));
    out << Qt::flush;
    // Notes never fail the run; any single FAIL gives 1.
    return report.failed() ? 1 : 0;
}

// --help or -h anywhere wins, even next to other arguments. Otherwise any argument is an error
// that names the first one.
int runDoctor(const QStringList &args)
{
    for (const QString &arg : args) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out() << DoctorUsage << Qt::flush;
            return 0;
        }
    }
    if (!args.isEmpty()) {
        error(QStringLiteral("doctor"),
              QStringLiteral("unknown argument \"%1\"").arg(args.first()));
        err() << DoctorUsage << Qt::flush;
        return 1;
    }
    return runDoctorChecks(out(), DoctorSetup::thisMachine());
}

// Tries in turn: console, missing device, permission, ModemManager holder. It returns the first
// that applies, prefixed with "to fix: ", or empty when none does or the device is empty.
QString portAdvice(const QString &device, const serial::SystemPaths &paths)
{
    if (device.isEmpty()) return {};
    // Read from the device as it is now, whichever call failed on it.
    const serial::PortInfo info = serial::describePort(device, paths);
    if (info.console)
        return QStringLiteral("to fix: name the printer's port in ZUDEZIR_PORTS (zudezir-cli "
                              "ports --all prints the line)");
    if (!info.exists) {
        // A vanished device is blamed on the first brltty claim found on any connected adapter
        // before replugging is suggested, since brltty makes its adapter vanish.
        if (const QList<Claim> claims = brlttyClaims(paths); !claims.isEmpty())
            return QStringLiteral("to fix: ") + brlttyFix(claims.first().rule);
        return QStringLiteral("to fix: plug the adapter in again; zudezir-cli ports --all lists "
                              "the serial devices there are");
    }
    // Always asks the kernel here, whatever a DoctorSetup would choose.
    if (const QString fix = serial::permissionFix(serial::checkAccessNow(device, paths));
        !fix.isEmpty())
        return QStringLiteral("to fix: ") + fix;
    // A port held by another program is named in the error itself ("in use
    // by ..., close it and try again"); only ModemManager needs more than
    // closing. Any other holder found now may well be the far end of a
    // pseudo-terminal, or a program the lock refused us for, never a cause.
    for (const serial::PortHolder &holder : serial::portHolders(device, paths)) {
        if (holder.program == QLatin1String("ModemManager"))
            return QStringLiteral("to fix: ") + modemManagerFix({info});
    }
    return {};
}

} // namespace zudezir::cli
