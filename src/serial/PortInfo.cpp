/*
 * Reads what the kernel and system files under a SystemPaths tree say about serial devices.
 * describePort fills a PortInfo for one device: its names, stable links, driver and USB ids.
 * serialDevices lists the tree's hardware ports in COM order. portHolders walks the process table
 * for other processes holding a device. Console detection compares device numbers with fixed
 * console numbers and with the kernel's active console list, which is cached per sys root behind a
 * mutex. checkAccess turns stat and the group file into a verdict for an Identity, checkAccessNow
 * lets the kernel's own access test override it, and the remaining functions turn a verdict into
 * text.
 */
#include "serial/PortInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace zudezir::serial {

// Prefixes every path with root, so root "/mnt" turns "/sys" into "/mnt/sys" and
// "/etc/udev/rules.d" into "/mnt/etc/udev/rules.d"; the rule folders keep their precedence order.
SystemPaths SystemPaths::under(const QString &root)
{
    SystemPaths p;
    for (QString *path : {&p.sys, &p.dev, &p.proc, &p.etc, &p.run})
        *path = root + *path;
    for (QString &folder : p.udevRules)
        folder = root + folder;
    return p;
}

QString PortHolder::text() const
{
    // An empty program, as when the comm file could not be read, shows as "?" instead of leaving a
    // blank before the pid.
    return QStringLiteral("%1 (pid %2)")
        .arg(program.isEmpty() ? QStringLiteral("?") : program)
        .arg(pid);
}

namespace {

// A small attribute file of sysfs or /proc: its first line, trimmed. These
// files are read whole by the kernel on each read, so a bounded read is
// enough; nothing else is ever opened here (no FIFO can stall us: only
// plain files are read).
QString readAttribute(const QString &path)
{
    const QFileInfo info(path);
    // A missing path, a folder or a device node yields an empty string, which every caller here
    // treats as "not known".
    if (!info.isFile()) return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // At most 4096 bytes are taken; when no newline is found the whole read is used, so a value
    // written without a trailing newline still comes back.
    const QByteArray bytes = f.read(4096);
    const qsizetype end = bytes.indexOf('\n');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end)).trimmed();
}

#ifdef Q_OS_UNIX
// Follows links; fills number only on success, leaving it untouched when stat fails or the node is
// not a character device.
bool charDeviceNumber(const QString &path, dev_t *number)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    *number = st.st_rdev;
    return true;
}

// "4:64" as the kernel writes it in /sys/class/tty/NAME/dev.
bool parseNumber(const QString &text, dev_t *number)
{
    // Exactly one colon is required: "4:64" gives major 4, minor 64, while "4", "4:64:1" or a
    // non-numeric part return false with number untouched.
    const QStringList parts = text.split(QLatin1Char(':'));
    bool okMajor = false, okMinor = false;
    if (parts.size() != 2) return false;
    const unsigned maj = parts[0].toUInt(&okMajor);
    const unsigned min = parts[1].toUInt(&okMinor);
    if (!okMajor || !okMinor) return false;
    *number = makedev(maj, min);
    return true;
}
#endif

// The kernel's name of the device: the sysfs entry whose name the path ends
// in (links followed), or else the one its device number leads to.
QString kernelName(const QString &device, const QString &canonical, const SystemPaths &paths)
{
    // The resolved path's file name is tried first: a by-id link resolving to /dev/ttyUSB0 gives
    // ttyUSB0, accepted when sys/class/tty/ttyUSB0 exists.
    const QString name = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
    if (!name.isEmpty() && QFileInfo::exists(paths.sys + QStringLiteral("/class/tty/") + name))
        return name;
#ifdef Q_OS_UNIX
    dev_t number = 0;
    // For a node whose name differs from its kernel entry, sys/dev/char/MAJOR:MINOR links to the
    // device's sysfs folder, whose last component is the kernel name.
    if (charDeviceNumber(device, &number)) {
        const QString entry =
            QFileInfo(paths.sys +
                      QStringLiteral("/dev/char/%1:%2").arg(major(number)).arg(minor(number)))
                .canonicalFilePath();
        if (!entry.isEmpty()) return QFileInfo(entry).fileName();
    }
#endif
    // When neither way finds an entry the file name is still returned; describePort then reads
    // empty attributes under it.
    return name;
}

QStringList linksTo(const QString &folder, const QString &canonical)
{
    QStringList names;
    // Without a resolved target nothing can match, so a missing device gets no links.
    if (canonical.isEmpty()) return names;
    const QDir dir(folder);
    for (const QFileInfo &link :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        // A broken link has an empty canonical path and never equals a non-empty target; the list
        // is sorted by name, so stableName's first() is deterministic.
        if (link.isSymLink() && link.canonicalFilePath() == canonical)
            names << link.absoluteFilePath();
    }
    return names;
}

// Ranks a kernel name for sorting, in the same groups as PortMap::defaultOrder: ttyS 0, ttyUSB 1,
// ttyACM 2, anything else 3 with number 0. For example ttyUSB3 gives rank 1 and number 3.
int kindOrder(const QString &name, int *number)
{
    static const QRegularExpression rx(QStringLiteral("^tty(S|USB|ACM)(\\d+)$"));
    const auto m = rx.match(name);
    if (!m.hasMatch()) {
        *number = 0;
        return 3;
    }
    *number = m.captured(2).toInt();
    const QString kind = m.captured(1);
    return kind == QLatin1String("S") ? 0 : kind == QLatin1String("USB") ? 1 : 2;
}

} // namespace

QString PortInfo::stableName() const
{
    // With several by-id links, the alphabetically first one is chosen, since linksTo sorts by
    // name.
    if (!byId.isEmpty()) return byId.first();
    if (!byPath.isEmpty()) return byPath.first();
    return device;
}

QString PortInfo::adapter() const
{
    QStringList words;
    // Manufacturer is left out when the product already begins with it, so "Maker" with "Maker
    // Cable" reads "Maker Cable" rather than naming the maker twice.
    if (!manufacturer.isEmpty() && !product.startsWith(manufacturer)) words << manufacturer;
    if (!product.isEmpty()) words << product;
    QString text = words.join(QLatin1Char(' '));
    // A USB device with neither string still gets a label, so the ids appended below have a word
    // before them.
    if (text.isEmpty() && isUsb()) text = QStringLiteral("USB adapter");
    if (!serialNumber.isEmpty()) text += QStringLiteral(", serial ") + serialNumber;
    if (isUsb()) text += QStringLiteral(" (%1:%2)").arg(vendorId, productId);
    // The driver stands in only when nothing else was written; with no strings, no ids, no serial
    // and no driver the result is empty.
    if (text.isEmpty() && !driver.isEmpty())
        text = QStringLiteral("built-in port (%1)").arg(driver);
    return text.trimmed();
}

PortInfo describePort(const QString &device, const SystemPaths &paths)
{
    PortInfo info;
    info.device = device;
    // Each stage returns early when it finds nothing (no path, no kernel name, no hardware behind
    // the entry); fields filled before that stay filled.
    if (device.isEmpty()) return info;
    const QFileInfo file(device);
    info.canonical = file.canonicalFilePath();
    // A dangling link or a missing node leaves canonical empty, so exists is false while device
    // keeps the path as given.
    info.exists = !info.canonical.isEmpty();
    info.console = isConsoleDevice(device, paths);
    info.byId = linksTo(paths.dev + QStringLiteral("/serial/by-id"), info.canonical);
    info.byPath = linksTo(paths.dev + QStringLiteral("/serial/by-path"), info.canonical);
    info.name = kernelName(device, info.canonical, paths);
    if (info.name.isEmpty()) return info;

    const QString entry = paths.sys + QStringLiteral("/class/tty/") + info.name;
    info.number = readAttribute(entry + QStringLiteral("/dev"));
    // Virtual terminals have no device link, so their description ends after name and number.
    const QString hardware = QFileInfo(entry + QStringLiteral("/device")).canonicalFilePath();
    if (hardware.isEmpty()) return info;
    // Newer kernels put the serial core's own "port" and "ctrl" devices
    // between the tty and the chip: the driver worth naming is above them.
    for (QDir dir(hardware); dir.absolutePath().startsWith(
             QFileInfo(paths.sys).canonicalFilePath() + QLatin1Char('/'));) {
        const QString driver =
            QFileInfo(dir.absolutePath() + QStringLiteral("/driver")).canonicalFilePath();
        // The climb stays below the canonical sys root and also ends when cdUp fails, so it never
        // reads driver links outside the tree.
        if (!driver.isEmpty() && !driver.contains(QLatin1String("/bus/serial-base/"))) {
            info.driver = QFileInfo(driver).fileName();
            break;
        }
        if (!dir.cdUp()) break;
    }

    // The USB device is the nearest folder above the port that carries the
    // ids: the interface lies between them, one or two levels up.
    const QString sysRoot = QFileInfo(paths.sys).canonicalFilePath();
    // A built-in port climbs to the sys root without meeting idVendor, leaving every USB field
    // empty so that isUsb is false.
    for (QDir dir(hardware); dir.absolutePath().startsWith(sysRoot + QLatin1Char('/'));) {
        const QString here = dir.absolutePath();
        if (QFileInfo(here + QStringLiteral("/idVendor")).isFile()) {
            info.vendorId = readAttribute(here + QStringLiteral("/idVendor"));
            info.productId = readAttribute(here + QStringLiteral("/idProduct"));
            info.manufacturer = readAttribute(here + QStringLiteral("/manufacturer"));
            info.product = readAttribute(here + QStringLiteral("/product"));
            info.serialNumber = readAttribute(here + QStringLiteral("/serial"));
            break;
        }
        if (!dir.cdUp()) break;
    }
    return info;
}

QStringList serialDevices(const SystemPaths &paths)
{
    // kind is the kindOrder rank, number its trailing digits, name the kernel name used for the
    // /dev path.
    struct Found
    {
        int kind;
        int number;
        QString name;
    };
    QList<Found> found;
    const QDir classDir(paths.sys + QStringLiteral("/class/tty"));
    for (const QString &name :
         classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString entry = classDir.filePath(name);
        // Hardware ports have a device behind them; virtual consoles and
        // pseudo-terminals have none. A built-in port the kernel reserves
        // without a chip behind it has type 0 (unknown).
        if (!QFileInfo::exists(entry + QStringLiteral("/device"))) continue;
        if (readAttribute(entry + QStringLiteral("/type")) == QLatin1String("0")) continue;
        // A name without a node under paths.dev is skipped, so every returned path names a node
        // that exists.
        if (!QFileInfo::exists(paths.dev + QLatin1Char('/') + name)) continue;
        int number = 0;
        const int kind = kindOrder(name, &number);
        found.append({kind, number, name});
    }
    // The name decides only between equal rank and number, mainly names outside the three patterns
    // (rank 3, number 0), keeping the order stable.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.number != b.number) return a.number < b.number;
        return a.name < b.name;
    });
    QStringList devices;
    for (const Found &f : found)
        devices << paths.dev + QLatin1Char('/') + f.name;
    return devices;
}

QList<PortHolder> portHolders(const QString &device, const SystemPaths &paths)
{
    QList<PortHolder> holders;
#ifdef Q_OS_UNIX
    const QString canonical = QFileInfo(device).canonicalFilePath();
    dev_t number = 0;
    const bool isDevice = charDeviceNumber(device, &number);
    // The device number is read before this check, so descriptors that reach the same device
    // through another node can still match by number.
    if (canonical.isEmpty()) return holders;
    const qint64 self = QCoreApplication::applicationPid();
    const QDir proc(paths.proc);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only numeric folders of proc are processes; this process is skipped so the program's own
        // open port is never listed as a holder.
        if (!digits.match(pid).hasMatch() || pid.toLongLong() == self) continue;
        // Another user's descriptors are closed to us unless we are root:
        // those holders stay unnamed, never guessed.
        const QDir fds(proc.filePath(pid) + QStringLiteral("/fd"));
        for (const QString &fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString link = fds.filePath(fd);
            // A descriptor matches when its link text equals the resolved path, or else when it
            // stats to the same character device number.
            bool same = QFileInfo(link).symLinkTarget() == canonical;
            dev_t other = 0;
            if (!same && isDevice) same = charDeviceNumber(link, &other) && other == number;
            if (!same) continue;
            holders.append(
                {pid.toLongLong(), readAttribute(proc.filePath(pid) + QStringLiteral("/comm"))});
            // One match is enough: the break ends this process's descriptor scan, so each pid
            // appears at most once.
            break;
        }
    }
#else
    Q_UNUSED(device);
    Q_UNUSED(paths);
#endif
    return holders;
}

#ifdef Q_OS_UNIX
namespace {

// The device numbers behind /sys/class/tty/console/active ("tty0 ttyS0"),
// read once per tree: the console does not move while we run, and ports
// are opened many times in a search.
QList<dev_t> activeConsoles(const SystemPaths &paths)
{
    static QMutex mutex;
    static QHash<QString, QList<dev_t>> known;
    const QMutexLocker lock(&mutex);
    // The cache is keyed by paths.sys, so each described tree is read on its own; the mutex guards
    // the shared hash across threads.
    if (const auto it = known.constFind(paths.sys); it != known.cend()) return *it;
    QList<dev_t> numbers;
    const QString active = readAttribute(paths.sys + QStringLiteral("/class/tty/console/active"));
    // Each space-separated name is looked up through its own dev attribute; a name whose number
    // cannot be parsed is skipped.
    for (const QString &name : active.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        dev_t number = 0;
        if (parseNumber(readAttribute(paths.sys + QStringLiteral("/class/tty/%1/dev").arg(name)),
                        &number))
            numbers << number;
    }
    // An empty list is cached too, so a tree without the active file is not read again.
    known.insert(paths.sys, numbers);
    return numbers;
}

bool isConsoleNumber(dev_t number, const SystemPaths &paths)
{
    const unsigned maj = major(number);
    const unsigned min = minor(number);
    // Virtual consoles 0 to 63; /dev/tty, /dev/console and /dev/ptmx (the
    // multiplexer's node under /dev/pts has the same number).
    if (maj == 4 && min < 64) return true;
    // ttyS0 is 4:64, past the virtual consoles, so it counts only when it appears in the active
    // console list below.
    if (maj == 5 && min <= 2) return true;
    // The console the kernel writes to may be a serial port.
    return activeConsoles(paths).contains(number);
}

} // namespace
#endif

bool isConsoleDevice(const QString &device, const SystemPaths &paths)
{
#ifdef Q_OS_UNIX
    dev_t number = 0;
    // An empty path or anything other than a character device is not a console, so a missing
    // device reports false.
    return !device.isEmpty() && charDeviceNumber(device, &number) && isConsoleNumber(number, paths);
#else
    Q_UNUSED(device);
    Q_UNUSED(paths);
    return false;
#endif
}

bool isConsoleDescriptor(int fd, const SystemPaths &paths)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    // fstat checks the device the descriptor actually refers to, whatever path was used to open
    // it.
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isConsoleNumber(st.st_rdev, paths);
#else
    Q_UNUSED(fd);
    Q_UNUSED(paths);
    return false;
#endif
}

Identity Identity::current()
{
    Identity who;
#ifdef Q_OS_UNIX
    who.uid = ::getuid();
    who.primaryGroup = ::getgid();
    if (const struct passwd *pw = ::getpwuid(who.uid)) {
        who.user = QString::fromLocal8Bit(pw->pw_name);
        // The primary group starts as the real gid and is replaced by the user database's entry
        // when the uid has one.
        who.primaryGroup = pw->pw_gid;
    }
    // The effective gid is added by hand, since POSIX leaves open whether getgroups includes it.
    who.loginGroups << ::getegid();
    // The first call with size 0 only returns the count; a failing second call returns -1 and
    // copies nothing.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QList<gid_t> groups(count);
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            who.loginGroups << groups[i];
    }
#endif
    return who;
}

DeviceAccess checkAccess(const QString &device, const Identity &who, const SystemPaths &paths)
{
    DeviceAccess access;
#ifdef Q_OS_UNIX
    struct stat st = {};
    // An empty path or a failed stat leaves the default verdict, Missing.
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0) return access;
    const unsigned gid = st.st_gid;
    // The number stands as the group's name until a matching line of the group file supplies one.
    access.group = QString::number(gid);
    // name:password:gid:member,member
    QFile groups(paths.etc + QStringLiteral("/group"));
    if (QFileInfo(groups.fileName()).isFile() && groups.open(QIODevice::ReadOnly)) {
        while (!groups.atEnd()) {
            const QStringList fields =
                QString::fromUtf8(groups.readLine()).trimmed().split(QLatin1Char(':'));
            // Lines with fewer than four fields or another gid are skipped; the first line with
            // this gid decides both name and membership.
            if (fields.size() < 4 || fields[2].toUInt() != gid || fields[2].isEmpty()) continue;
            access.group = fields[0];
            access.inGroup =
                fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts).contains(who.user);
            break;
        }
    }
    // The primary group counts as membership, since the group file's member lists do not repeat
    // it.
    access.inGroup = access.inGroup || who.primaryGroup == gid;
    access.inLoginGroups = who.loginGroups.contains(gid);
    const auto rw = [&](mode_t read, mode_t write) {
        return (st.st_mode & read) && (st.st_mode & write);
    };
    // Root, the owner with owner read and write, a process in the group with group read and write,
    // or anyone with other read and write is allowed. Otherwise no group read and write gives
    // Denied, and a user who is listed but whose process lacks the group gives NewLoginNeeded.
    // Example: crw-rw---- root:dialout with the user listed in dialout, but a login started
    // earlier: inGroup true, inLoginGroups false, NewLoginNeeded.
    if (who.uid == 0 || (st.st_uid == who.uid && rw(S_IRUSR, S_IWUSR)) ||
        (access.inLoginGroups && rw(S_IRGRP, S_IWGRP)) || rw(S_IROTH, S_IWOTH))
        access.verdict = DeviceAccess::Verdict::Allowed;
    else if (!rw(S_IRGRP, S_IWGRP))
        access.verdict = DeviceAccess::Verdict::Denied;
    else if (access.inGroup)
        access.verdict = access.inLoginGroups ? DeviceAccess::Verdict::Denied
                                              : DeviceAccess::Verdict::NewLoginNeeded;
    else
        access.verdict = DeviceAccess::Verdict::NotInGroup;
#else
    Q_UNUSED(device);
    Q_UNUSED(who);
    Q_UNUSED(paths);
#endif
    return access;
}

DeviceAccess checkAccessNow(const QString &device, const SystemPaths &paths)
{
    DeviceAccess access = checkAccess(device, Identity::current(), paths);
#ifdef Q_OS_UNIX
    // A desktop session may grant the seat's user access by an access list
    // that the mode does not show; and what the mode allows the kernel may
    // still refuse.
    if (access.verdict != DeviceAccess::Verdict::Missing)
        access.verdict = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0
                             ? DeviceAccess::Verdict::Allowed
                         : access.verdict == DeviceAccess::Verdict::Allowed
                             ? DeviceAccess::Verdict::Denied
                             : access.verdict;
#endif
    return access;
}

QString accessSummary(const DeviceAccess &access)
{
    switch (access.verdict) {
    case DeviceAccess::Verdict::Allowed:
        return QStringLiteral("you may open it (group %1)").arg(access.group);
    case DeviceAccess::Verdict::NotInGroup:
        return QStringLiteral("it belongs to the group %1, and you are not in it")
            .arg(access.group);
    case DeviceAccess::Verdict::NewLoginNeeded:
        return QStringLiteral("you are in its group %1, but this login started before you "
                              "joined it")
            .arg(access.group);
    case DeviceAccess::Verdict::Denied:
        // inLoginGroups picks between a refusal despite this process holding the group and a mode
        // that shuts the group out.
        return access.inLoginGroups
                   ? QStringLiteral("refused, although you are in its group %1").arg(access.group)
                   : QStringLiteral("not even its group %1 may open it").arg(access.group);
    case DeviceAccess::Verdict::Missing:
        break;
    }
    // Missing breaks out of the switch and reads "not there".
    return QStringLiteral("not there");
}

QString permissionMessage(const QString &device, const DeviceAccess &access)
{
    // Allowed and Missing have no group reason or fix, so only the bare sentence is given.
    if (access.verdict == DeviceAccess::Verdict::Allowed ||
        access.verdict == DeviceAccess::Verdict::Missing)
        return QStringLiteral("no permission to open %1").arg(device);
    // NotInGroup with group dialout reads "no permission to open /dev/ttyUSB0: it belongs to the
    // group dialout, and you are not in it; add your user to it ...".
    return QStringLiteral("no permission to open %1: %2; %3")
        .arg(device, accessSummary(access), permissionFix(access));
}

QString permissionFix(const DeviceAccess &access)
{
    switch (access.verdict) {
    case DeviceAccess::Verdict::NotInGroup:
        // $USER is left for the shell to expand when the technician runs the command.
        return QStringLiteral("add your user to it (sudo usermod -aG %1 $USER), then log out and "
                              "in again")
            .arg(access.group);
    case DeviceAccess::Verdict::NewLoginNeeded:
        return QStringLiteral("log out and in again (or start a shell with the group: newgrp %1)")
            .arg(access.group);
    case DeviceAccess::Verdict::Denied:
        return QStringLiteral("ask the administrator to let the group %1 read and write the "
                              "device (ls -l shows who may)")
            .arg(access.group);
    case DeviceAccess::Verdict::Allowed:
    case DeviceAccess::Verdict::Missing:
        break;
    }
    // Allowed and Missing give the empty string.
    return {};
}

} // namespace zudezir::serial
