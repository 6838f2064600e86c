// What a device is, read from a small machine in a temporary folder: the
// console by its number, the adapter behind a port, who holds it, who may
// open it.
#include "FakeSystem.h"
#include "serial/PortError.h"
#include "serial/PortInfo.h"
#include "serial/QtSerialBackend.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace zudezir::serial;

namespace {

// Skips the test before any fake state is built when FakeSystem cannot make device nodes, since
// every test here depends on real character nodes with chosen numbers.
#define NEED_ROOT()                                                                                \
    if (!FakeSystem::canMakeNodes()) GTEST_SKIP() << "mknod needs root"

// Whether a node is a console is decided by its major:minor number, not its path, so a renamed
// node or a link to one is still recognised.
TEST(ConsoleByIdentity, EveryConsoleNodeIsKnownByItsNumberWhateverItsName)
{
    NEED_ROOT();
    FakeSystem sys;
    // The system's console is the second serial port here.
    sys.write("/sys/class/tty/console/active", "tty0 ttyS1\n");
    // The active list names ttyS1, and its dev file gives 4:65, so a node numbered 4:65 counts as
    // a console under any name; ttyS0 at 4:64 is not listed and stays an ordinary port.
    sys.write("/sys/class/tty/ttyS1/dev", "4:65\n");
    sys.write("/sys/class/tty/tty0/dev", "4:0\n");
    // Each case is a path relative to /dev, the major and minor numbers to give the node, and the
    // verdict expected both for the node and for a link to it.
    struct Case
    {
        const char *name;
        unsigned maj, min;
        bool console;
    } cases[] = {
        {"tty0", 4, 0, true},        {"tty1", 4, 1, true},       {"tty63", 4, 63, true},
        {"tty", 5, 0, true},         {"console", 5, 1, true},    {"ptmx", 5, 2, true},
        {"pts/ptmx", 5, 2, true},    {"ttyS1", 4, 65, true},     {"ttyS0", 4, 64, false},
        {"ttyUSB0", 188, 0, false},  {"ttyACM0", 166, 0, false}, {"pts/3", 136, 3, false},
        {"elsewhere/c", 5, 1, true}, // a console node made anywhere
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString node =
            sys.node(QStringLiteral("/dev/") + QLatin1String(c.name), c.maj, c.min);
        EXPECT_EQ(isConsoleDevice(node, sys.paths()), c.console);
        // Through a link, as /dev/serial names and ZUDEZIR_PORTS entries are.
        const QString link =
            QStringLiteral("/links/") + QString(QLatin1String(c.name)).replace('/', '_');
        sys.link(link, node);
        EXPECT_EQ(isConsoleDevice(sys.path(link), sys.paths()), c.console);
    }
    // A path with no node behind it and an empty path both give false rather than an error.
    EXPECT_FALSE(isConsoleDevice(sys.path("/dev/none"), sys.paths()));
    EXPECT_FALSE(isConsoleDevice(QString(), sys.paths()));
}

// The backend applies the same console check: deviceExists reports false, and open throws a
// Console error instead of opening the device.
TEST(ConsoleByIdentity, ThePortLayerNeitherOffersNorOpensAConsole)
{
    NEED_ROOT();
    FakeSystem sys;
    // Consoles that no machine's active console changes: a virtual console
    // nobody uses and the multiplexer (opening it would make a new pair).
    for (const auto &[maj, min] : {std::pair{4u, 63u}, std::pair{5u, 2u}}) {
        SCOPED_TRACE(min);
        // Names such as /dev/c4-63 carry no hint, so only the numbers can give the device away.
        const QString node = sys.node(QStringLiteral("/dev/c%1-%2").arg(maj).arg(min), maj, min);
        QtSerialBackend backend;
        EXPECT_FALSE(backend.deviceExists(node));
        try {
            backend.open(node, LineSettings{});
            // ADD_FAILURE lets the loop go on, so the isOpen check below still runs and the next
            // case is still tried.
            ADD_FAILURE() << "opened";
        } catch (const PortError &e) {
            EXPECT_EQ(e.kind(), PortError::Kind::Console);
            EXPECT_TRUE(e.reason().contains(QLatin1String("not a printer's port")));
        }
        EXPECT_FALSE(backend.isOpen());
    }
}

TEST(PortInfo, UsbAdaptersAreDescribedFromTheKernelsAttributes)
{
    NEED_ROOT();
    FakeSystem sys;
    const QString ftdi =
        sys.adapter("ttyUSB0", 188, 0,
                    {"1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K3XYZ"}, "ftdi_sio");
    const QString ch340 =
        sys.adapter("ttyUSB1", 188, 1, {"1-2", "1a86", "7523", {}, "USB Serial", {}}, "ch341-uart");
    // The relative target ../../ttyUSB0 resolves from /dev/serial/by-id to /dev/ttyUSB0, as udev
    // links do.
    sys.link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "../../ttyUSB0");
    sys.link("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
    sys.link("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB1");

    const PortInfo f = describePort(ftdi, sys.paths());
    EXPECT_TRUE(f.exists);
    EXPECT_FALSE(f.console);
    EXPECT_EQ(f.name, "ttyUSB0");
    EXPECT_EQ(f.driver, "ftdi_sio");
    EXPECT_EQ(f.vendorId + ':' + f.productId, "0403:6001");
    EXPECT_EQ(f.manufacturer, "FTDI");
    EXPECT_EQ(f.product, "FT232R USB UART");
    EXPECT_EQ(f.serialNumber, "A10K3XYZ");
    EXPECT_EQ(f.number, "188:0");
    ASSERT_EQ(f.byId.size(), 1);
    // With a by-id link present, stableName prefers it to the by-path link.
    EXPECT_EQ(f.stableName(), f.byId.first());
    EXPECT_EQ(f.byPath.size(), 1);
    EXPECT_EQ(f.adapter(), "FTDI FT232R USB UART, serial A10K3XYZ (0403:6001)");

    // No serial number, so no by-id name: the by-path one is the stable name.
    const PortInfo c = describePort(ch340, sys.paths());
    EXPECT_EQ(c.driver, "ch341-uart");
    EXPECT_TRUE(c.serialNumber.isEmpty());
    EXPECT_TRUE(c.byId.isEmpty());
    EXPECT_EQ(c.stableName(), sys.path("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    EXPECT_EQ(c.adapter(), "USB Serial (1a86:7523)");

    // Named by a stable link, it is the same device.
    const PortInfo viaLink = describePort(f.byId.first(), sys.paths());
    EXPECT_EQ(viaLink.name, "ttyUSB0");
    EXPECT_EQ(viaLink.serialNumber, "A10K3XYZ");
}

// Adapters are made in reverse order to show that input order does not matter. ttyS ports come
// first, sorted by number (2 before 10), then ttyUSB, then ttyACM. ttyS1, whose type is 0, and
// tty1, which has no device, are left out. ttyS10 is kept even though it has no type file.
TEST(PortInfo, SerialDevicesInTheDefaultMapsOrderWithoutPhantomsOrConsoles)
{
    NEED_ROOT();
    FakeSystem sys;
    sys.adapter("ttyACM0", 166, 0, {"1-3", "2341", "0043", {}, {}, {}}, "cdc_acm");
    sys.adapter("ttyUSB1", 188, 1, {"1-2", "1a86", "7523", {}, {}, {}}, "ch341-uart");
    sys.adapter("ttyUSB0", 188, 0, {"1-1", "0403", "6001", {}, {}, {}}, "ftdi_sio");
    sys.tty("ttyS10", 4, 74, "platform/serial8250/ttyS10", "serial8250");
    sys.tty("ttyS2", 4, 66, "platform/serial8250/ttyS2", "serial8250");
    sys.write("/sys/class/tty/ttyS2/type", "4\n");
    // Reserved by the kernel with no chip behind it.
    sys.tty("ttyS1", 4, 65, "platform/serial8250/ttyS1", "serial8250");
    sys.write("/sys/class/tty/ttyS1/type", "0\n");
    sys.tty("tty1", 4, 1); // a virtual console: no device behind it
    const QString dev = sys.path("/dev/");
    EXPECT_EQ(serialDevices(sys.paths()),
              QStringList({dev + "ttyS2", dev + "ttyS10", dev + "ttyUSB0", dev + "ttyUSB1",
                           dev + "ttyACM0"}));
}

TEST(PortInfo, HoldersAreNamedFromTheirOpenDescriptors)
{
    NEED_ROOT();
    FakeSystem sys;
    const QString usb0 =
        sys.adapter("ttyUSB0", 188, 0, {"1-1", "0403", "6001", {}, {}, {}}, "ftdi_sio");
    const QString usb1 =
        sys.adapter("ttyUSB1", 188, 1, {"1-2", "0403", "6001", {}, {}, {}}, "ftdi_sio");
    sys.link("/dev/serial/by-id/usb-x", "../../ttyUSB1");
    sys.process(4242, "minicom");
    sys.holds(4242, 3, usb0);
    sys.process(77, "ModemManager");
    // Process 77 holds the by-id link rather than the node, yet it must be reported for ttyUSB1.
    sys.holds(77, 9, sys.path("/dev/serial/by-id/usb-x")); // through a link: the same device
    sys.process(5, "bash");
    // Descriptor 0 of pid 5 is a plain empty file, so it matches no device and adds no holder.
    sys.write("/proc/5/fd/0", ""); // not a link to any device

    const QList<PortHolder> one = portHolders(usb0, sys.paths());
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().text(), "minicom (pid 4242)");
    const QList<PortHolder> other = portHolders(usb1, sys.paths());
    ASSERT_EQ(other.size(), 1);
    EXPECT_EQ(other.first().text(), "ModemManager (pid 77)");
    EXPECT_TRUE(portHolders(sys.path("/dev/none"), sys.paths()).isEmpty());
}

// uucp is gid 4242 and lists ana and bob. The open port is 0660 in that group, while the closed
// one is 0600, so even group members are refused.
TEST(DeviceAccessCheck, TheDevicesOwnGroupAndWhetherThisLoginHasIt)
{
    NEED_ROOT();
    FakeSystem sys;
    // Not "dialout": the check must name whatever group the device has.
    sys.write("/etc/group", "root:x:0:\nuucp:x:4242:ana,bob\nusers:x:100:\nlp:x:4343:\n");
    const QString port = sys.node("/dev/ttyUSB0", 188, 0, 4242, 0660);
    const QString closed = sys.node("/dev/ttyUSB1", 188, 1, 4242, 0600);
    using V = DeviceAccess::Verdict;
    struct Case
    {
        const char *what;
        // From the cases, the fields are uid, user name, primary gid and the groups this login
        // actually carries.
        Identity who;
        QString device;
        V verdict;
        const char *message; // part of the permission message
        const char *fix;     // part of what to do
    } cases[] = {
        {"outside the group",
         {1000, "carl", 100, {100}},
         port,
         V::NotInGroup,
         "it belongs to the group uucp, and you are not in it",
         "sudo usermod -aG uucp $USER"},
        {"joined, login older",
         {1001, "ana", 100, {100}},
         port,
         V::NewLoginNeeded,
         "you are in its group uucp, but this login started before you joined it",
         "log out and in again"},
        {"joined, login has it", {1002, "bob", 100, {100, 4242}}, port, V::Allowed, "", ""},
        {"primary group", {1003, "dan", 4242, {4242}}, port, V::Allowed, "", ""},
        {"root", {0, "root", 0, {0}}, closed, V::Allowed, "", ""},
        {"group may not open it",
         {1002, "bob", 100, {100, 4242}},
         closed,
         V::Denied,
         "refused, although you are in its group uucp",
         "ask the administrator"},
        {"no such device", {1000, "carl", 100, {100}}, sys.path("/dev/none"), V::Missing, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceAccess access = checkAccess(c.device, c.who, sys.paths());
        EXPECT_EQ(access.verdict, c.verdict);
        // A missing device has no group to report and no message to check.
        if (c.verdict == V::Missing) continue;
        EXPECT_EQ(access.group, "uucp");
        const QString message = permissionMessage(c.device, access);
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
        EXPECT_TRUE(permissionFix(access).contains(QLatin1String(c.fix)));
        // Joining a group one is in already helps nobody.
        if (access.inGroup) {
            EXPECT_FALSE(message.contains(QLatin1String("usermod")));
        }
        if (c.verdict == V::Allowed) {
            EXPECT_TRUE(permissionFix(access).isEmpty());
        }
    }
}

} // namespace
