// `ports`, `ports --all` and `doctor` on a small machine in a temporary
// folder: an FTDI adapter with a serial number, a CH340 without one, a port
// held by another program, the console on COM1, and what gets in the way on
// fresh desktops.
#include "FakeSystem.h"
#include "doctor_cmd.h"
#include "ports_cmd.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace zudezir;

namespace {

// Skips the test instead of failing it when FakeSystem::canMakeNodes() is false. Every test here
// calls it before building a Desk, so a run without root reports these tests as skipped, not
// broken.
#define NEED_ROOT()                                                                                \
    if (!FakeSystem::canMakeNodes()) GTEST_SKIP() << "mknod needs root"

// Each name is written as an empty page under /pages by the Desk. The doctor then reports the
// folder ROOT/pages as found. The "pages missing" case points pageFolders at /nowhere, where none
// of these files exist.
const QStringList Pages = {
    "Step1.html", "Step1NotFound.html", "Step1bis.html",  "Step2.html",    "Step2FileCorrupt.html",
    "Step3.html", "Step3Err1.html",     "Step3Err2.html", "Step3Fin.html", "Step3bis.html"};

// COM2's adapter gets both a by-id and a by-path link, while COM3's adapter gets only a by-path
// one. The --all test can therefore check that by-id is chosen when both exist and by-path when it
// is the only one.
const char FtdiById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
const char FtdiByPath[] = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
const char Ch340ByPath[] = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";

// COM1 the system console (a serial port), COM2 an FTDI adapter, COM3 a
// CH340; an Arduino's ACM port is there but not mapped. The adapters belong
// to the group uucp, which the technician is in.
struct Desk
{
    // Every path the tests use lives under this fake root; plain() turns the root's prefix into
    // "ROOT".
    FakeSystem sys;
    // Device paths returned by the fake system. They are compared in the lowLatency callback,
    // passed to holds() and used to build the map; acm is never put in the map.
    QString ttyS0, ftdi, ch340, acm;
    // Order in the list gives the COM number: index 0 becomes COM1. listPorts still prints COM4 to
    // COM6 as "(not mapped) absent".
    serial::PortMap map;

    Desk()
    {
        // Group 4242 is named uucp here. The same 4242 is the last argument of every node below
        // and sits in who's groups, which is how the doctor can print "group uucp" and "you may
        // open it".
        sys.write("/etc/group", "root:x:0:\nuucp:x:4242:tech\nusers:x:100:\n");
        // ttyS0 is listed as an active console, which is why COM1 is reported as "system console,
        // not used" rather than as a port to flash through.
        sys.write("/sys/class/tty/console/active", "tty0 ttyS0\n");
        ttyS0 = sys.tty("ttyS0", 4, 64, "pnp0/00:00", "serial", 4242);
        sys.write("/sys/class/tty/ttyS0/type", "4\n");
        ftdi = sys.adapter("ttyUSB0", 188, 0,
                           {"1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K3XYZ"},
                           "ftdi_sio", 4242);
        // Manufacturer and serial number are left empty ({}), so the listing for COM3 has no
        // manufacturer, serial number or by-id line.
        ch340 = sys.adapter("ttyUSB1", 188, 1, {"1-2", "1a86", "7523", {}, "USB Serial", {}},
                            "ch341-uart", 4242);
        // Given a serial number but no product, no links and no place in the map. --all must fall
        // back to ROOT/dev/ttyACM0 itself in ZUDEZIR_PORTS and still print its serial number.
        acm = sys.adapter(
            "ttyACM0", 166, 0,
            {"1-3", "2341", "0043", "Arduino (www.arduino.cc)", {}, "7563331313335170E1D1"},
            "cdc_acm", 4242);
        sys.link(FtdiById, "../../ttyUSB0");
        sys.link(FtdiByPath, "../../ttyUSB0");
        sys.link(Ch340ByPath, "../../ttyUSB1");
        map = serial::PortMap({ttyS0, ftdi, ch340});
        for (const QString &page : Pages)
            sys.write("/pages/" + page, "<html></html>");
    }

    // A setup in which every check passes or only notes. Each case of
    // EachObstacleFailsWithWhatToDo calls this and then changes one field or one file, so any FAIL
    // line comes from that change alone.
    cli::DoctorSetup setup() const
    {
        cli::DoctorSetup s;
        s.map = map;
        s.paths = sys.paths();
        // uid 1000 "tech", primary group 100, login groups 100 and 4242. Dropping 4242 from
        // loginGroups, as one case does, leaves the account in uucp while the running login is
        // not, and the doctor reports exactly that.
        s.who = {1000, "tech", 100, {100, 4242}};
        // The lambda captures this, so the returned setup must not outlive its Desk. A Refused
        // answer makes only a "note" line and keeps the status at 0.
        s.lowLatency = [this](const QString &device) {
            // The CH340's older driver refuses; refusal is no failure.
            if (device == ch340)
                return cli::LatencyAnswer{cli::LatencyAnswer::Result::Refused,
                                          "the driver has no such setting"};
            return cli::LatencyAnswer{cli::LatencyAnswer::Result::Granted, {}};
        };
        // An empty string means the lock check passes; the "no lock folder" case returns text, and
        // that text becomes the FAIL message.
        s.lockProblem = [] { return QString(); };
        s.pageFolders = {sys.path("/pages")};
        return s;
    }

    // The fake root's path shown as "ROOT", so expectations read plainly.
    QString plain(QString text) const { return text.replace(sys.root(), "ROOT"); }
};

// Flushes before returning, because QTextStream buffers and without it the string could come back
// short.
QString captured(const std::function<void(QTextStream &)> &run)
{
    QString text;
    QTextStream out(&text);
    run(out);
    out.flush();
    return text;
}

TEST(PortsCommand, EachMappedPortSaysWhatItIs)
{
    NEED_ROOT();
    Desk desk;
    // Names pid 4242, so that the holder of descriptor 3 below is reported as "minicom (pid
    // 4242)".
    desk.sys.process(4242, "minicom");
    desk.sys.holds(4242, 3, desk.ftdi);
    const QString text =
        captured([&](QTextStream &out) { cli::listPorts(out, desk.map, desk.sys.paths()); });
    EXPECT_EQ(desk.plain(text).toStdString(),
              "COM1  ROOT/dev/ttyS0  system console, not used\n"
              "      driver: serial\n"
              "COM2  ROOT/dev/ttyUSB0  present\n"
              "      by-id: ROOT/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0\n"
              "      by-path: ROOT/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n"
              "      driver: ftdi_sio\n"
              "      USB id: 0403:6001\n"
              "      manufacturer: FTDI\n"
              "      product: FT232R USB UART\n"
              "      serial number: A10K3XYZ\n"
              "      in use by minicom (pid 4242)\n"
              "COM3  ROOT/dev/ttyUSB1  present\n"
              "      by-path: ROOT/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
              "      driver: ch341-uart\n"
              "      USB id: 1a86:7523\n"
              "      product: USB Serial\n"
              "COM4  (not mapped)              absent\n"
              "COM5  (not mapped)              absent\n"
              "COM6  (not mapped)              absent\n");
}

TEST(PortsCommand, AllListsEveryDeviceAndTheLineThatMapsThemByStableNames)
{
    NEED_ROOT();
    Desk desk;
    // Only COM3's by-path link is mapped, so ttyUSB1 is listed as COM1. The listing has to follow
    // the link back to the device to match it.
    desk.map = serial::PortMap({desk.sys.path(Ch340ByPath)}); // mapped by its stable name
    const QString text = desk.plain(
        captured([&](QTextStream &out) { cli::listAllPorts(out, desk.map, desk.sys.paths()); }));
    const QStringList lines = text.split('\n');
    // Each pattern only has to appear somewhere; the order is checked separately at the end.
    for (const char *line :
         {"^ROOT/dev/ttyS0 +system console, not used$", "^ROOT/dev/ttyUSB0 +not mapped$",
          "^ROOT/dev/ttyUSB1 +COM1$", "^ROOT/dev/ttyACM0 +not mapped$"})
        EXPECT_GE(lines.indexOf(QRegularExpression(line)), 0) << line << "\n" << text.toStdString();
    // The unmapped ACM adapter's details are listed too, its serial number among them.
    EXPECT_TRUE(lines.contains("      serial number: 7563331313335170E1D1"));
    // The console is left out; by-id where there is one, by-path else, the
    // device itself when udev gave it no name.
    EXPECT_EQ(lines.filter(QRegularExpression("^ZUDEZIR_PORTS=")),
              QStringList("ZUDEZIR_PORTS=ROOT" + QString(FtdiById) + ",ROOT" +
                          QString(Ch340ByPath) + ",ROOT/dev/ttyACM0"));
    // The devices in the default map's order.
    EXPECT_LT(text.indexOf("ttyS0"), text.indexOf("ttyUSB0"));
    EXPECT_LT(text.indexOf("ttyUSB1 "), text.indexOf("ttyACM0"));
}

TEST(DoctorCommand, NothingInTheWay)
{
    NEED_ROOT();
    Desk desk;
    // Starting at -1 makes the check fail if runDoctorChecks never returns a status.
    int status = -1;
    const QString text = desk.plain(
        captured([&](QTextStream &out) { status = cli::runDoctorChecks(out, desk.setup()); }));
    // Status 0 although COM1 is the console and COM3 refuses low latency: both give "note" lines,
    // which are not failures.
    EXPECT_EQ(status, 0) << text.toStdString();
    EXPECT_EQ(text.toStdString(),
              "note  COM1 ROOT/dev/ttyS0: system console, not used (connect the printer to "
              "another port)\n"
              "ok    COM2 ROOT/dev/ttyUSB0: you may open it (group uucp)\n"
              "ok    COM2 ROOT/dev/ttyUSB0: low latency granted\n"
              "ok    COM3 ROOT/dev/ttyUSB1: you may open it (group uucp)\n"
              "note  COM3 ROOT/dev/ttyUSB1: low latency refused (the driver has no such "
              "setting); each acknowledgement may wait for the adapter's timer\n"
              "ok    ModemManager: not running\n"
              "ok    brltty: claims no connected adapter\n"
              "ok    device lock: usable\n"
              "ok    pages: ROOT/pages\n");
}

TEST(DoctorCommand, EachObstacleFailsWithWhatToDo)
{
    NEED_ROOT();
    struct Case
    {
        const char *what;
        std::function<void(Desk &, cli::DoctorSetup &)> arrange;
        int status;
        const char *line; // a line of the report (a regular expression)
        // nullptr means the matched line is an "ok" line with no advice after it.
        const char *fix;  // the line after it, or nothing
    };
    // A rule line whose product match covers the USB id 1a86:7523, the id of COM3's adapter.
    const QString brltty = "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
                           "GOTO=\"brltty_usb_run\"\n";
    const Case cases[] = {
        {"user outside the device's group",
         [](Desk &, cli::DoctorSetup &s) {
             // Neither the primary group nor the login groups include 4242, so both adapters fail.
             // The regex picks COM2's line, the first one.
             s.who = {1001, "carl", 100, {100}};
         },
         1, "^FAIL  COM2 ROOT/dev/ttyUSB0: it belongs to the group uucp, and you are not in it$",
         "^      to fix: add your user to it \\(sudo usermod -aG uucp \\$USER\\), then log out "
         "and in again$"},
        {"joined the group after logging in",
         [](Desk &, cli::DoctorSetup &s) { s.who.loginGroups = {100}; }, 1,
         "^FAIL  COM3 ROOT/dev/ttyUSB1: you are in its group uucp, but this login started "
         "before you joined it$",
         "^      to fix: log out and in again"},
        {"another program holds a port",
         [](Desk &d, cli::DoctorSetup &) {
             d.sys.process(4242, "minicom");
             // The descriptor is held on the by-id link, yet the report names ROOT/dev/ttyUSB0, so
             // holders are matched after the link is resolved.
             d.sys.holds(4242, 3, d.sys.path(FtdiById));
         },
         1, "^FAIL  COM2 ROOT/dev/ttyUSB0: in use by minicom \\(pid 4242\\)$",
         "^      to fix: close minicom \\(pid 4242\\) first$"},
        {"ModemManager without the rule",
         [](Desk &d, cli::DoctorSetup &) {
             d.sys.process(612, "ModemManager");
             // Only c188:1, COM3's node (major 188, minor 1), carries the ignore flag. COM2 alone
             // is reported, and the fix uses its USB id 0403:6001.
             d.sys.write("/run/udev/data/c188:1", "E:ID_MM_DEVICE_IGNORE=1\n");
         },
         1,
         "^FAIL  ModemManager: running, and may probe ROOT/dev/ttyUSB0 with modem commands "
         "\\(no ID_MM_DEVICE_IGNORE\\)$",
         "^      to fix: .*ATTRS\\{idVendor\\}==\"0403\", ATTRS\\{idProduct\\}==\"6001\", "
         "ENV\\{ID_MM_DEVICE_IGNORE\\}=\"1\".*sudo udevadm control --reload"},
        {"ModemManager told to leave both alone",
         [](Desk &d, cli::DoctorSetup &) {
             d.sys.process(612, "ModemManager");
             // With both nodes flagged, the process running no longer fails the check and the
             // status stays 0.
             d.sys.write("/run/udev/data/c188:0", "S:serial/by-id/x\nE:ID_MM_DEVICE_IGNORE=1\n");
             d.sys.write("/run/udev/data/c188:1", "E:ID_MM_DEVICE_IGNORE=1\n");
         },
         0, "^ok    ModemManager: running, and leaves the adapters alone$", nullptr},
        {"brltty claims the CH340",
         [brltty](Desk &d, cli::DoctorSetup &) {
             // The first line is a comment naming 0403:6001 and must not count as a claim. Only
             // the rule line claiming 1a86:7523 produces the FAIL.
             d.sys.write("/usr/lib/udev/rules.d/85-brltty.rules",
                         "# Device: 0403:6001 (not claimed)\n" + brltty.toUtf8());
         },
         1,
         "^FAIL  brltty: ROOT/usr/lib/udev/rules.d/85-brltty.rules claims the adapter "
         "1a86:7523 USB Serial, which then vanishes$",
         "^      to fix: sudo apt remove brltty .*/etc/udev/rules.d/85-brltty.rules"},
        {"brltty's rule masked",
         [brltty](Desk &d, cli::DoctorSetup &) {
             d.sys.write("/usr/lib/udev/rules.d/85-brltty.rules", brltty.toUtf8());
             // A same-named link to /dev/null in /etc/udev/rules.d masks the file under /usr/lib,
             // so the claim no longer counts.
             d.sys.link("/etc/udev/rules.d/85-brltty.rules", "/dev/null");
         },
         0, "^ok    brltty: claims no connected adapter$", nullptr},
        {"a mapped device that is not there",
         [](Desk &d, cli::DoctorSetup &s) { s.map.setDevice(4, d.sys.path("/dev/ttyUSB7")); }, 1,
         "^FAIL  COM4 ROOT/dev/ttyUSB7: not there$", "^      to fix: plug the adapter in"},
        {"no lock folder",
         [](Desk &, cli::DoctorSetup &s) { s.lockProblem = [] { return QString("no folder"); }; },
         1, "^FAIL  device lock: no folder$", "^      to fix: "},
        {"pages missing",
         [](Desk &d, cli::DoctorSetup &s) { s.pageFolders = {d.sys.path("/nowhere")}; }, 1,
         "^FAIL  pages: missing \\(looked in ROOT/nowhere\\)$", "^      to fix: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Desk desk;
        // A fresh Desk and setup for each case, so that one case's processes, files and fields
        // cannot reach the next.
        cli::DoctorSetup setup = desk.setup();
        c.arrange(desk, setup);
        int status = -1;
        const QString text = desk.plain(
            captured([&](QTextStream &out) { status = cli::runDoctorChecks(out, setup); }));
        EXPECT_EQ(status, c.status) << text.toStdString();
        const QStringList lines = text.split('\n');
        const qsizetype at = lines.indexOf(QRegularExpression(c.line));
        // ASSERT returns from the whole test, so the cases after a missing line are not run.
        ASSERT_GE(at, 0) << text.toStdString();
        if (c.fix) {
            EXPECT_TRUE(QRegularExpression(c.fix).match(lines.value(at + 1)).hasMatch())
                << lines.value(at + 1).toStdString();
        }
        // Only a failed check says what to do, and every failed one does.
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].startsWith("FAIL"), lines.value(i + 1).startsWith("      to fix:"))
                << lines[i].toStdString();
    }
}

TEST(DoctorCommand, APortErrorEndsWithTheAdviceForItsCause)
{
    NEED_ROOT();
    Desk desk;
    const serial::SystemPaths paths = desk.sys.paths();
    // The console's advice mentions ZUDEZIR_PORTS, the variable --all prints for remapping ports.
    EXPECT_TRUE(cli::portAdvice(desk.ttyS0, paths).contains("ZUDEZIR_PORTS"));
    // An empty QString means nothing is wrong with the port.
    EXPECT_EQ(cli::portAdvice(desk.ftdi, paths), QString()); // nothing wrong with it
    desk.sys.process(612, "ModemManager");
    // Once a process named ModemManager holds descriptor 7 on COM2's adapter, the advice names the
    // ID_MM_DEVICE_IGNORE setting.
    desk.sys.holds(612, 7, desk.ftdi);
    EXPECT_TRUE(cli::portAdvice(desk.ftdi, paths).contains("ID_MM_DEVICE_IGNORE"));
    // An adapter that vanished a second after being plugged in: brltty.
    desk.sys.write("/etc/udev/rules.d/85-brltty.rules",
                   "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                   "GOTO=\"brltty\"\n");
    // /dev/ttyUSB5 was never created. With a rule in /etc/udev/rules.d claiming 1a86:7523, the
    // advice for the absent device is to remove brltty.
    const QString gone = cli::portAdvice(desk.sys.path("/dev/ttyUSB5"), paths);
    EXPECT_TRUE(gone.startsWith("to fix: sudo apt remove brltty")) << gone.toStdString();
    // Advice is a single line, so it can end an error message without breaking its layout.
    for (const QString &advice : {gone, cli::portAdvice(desk.ttyS0, paths)})
        EXPECT_FALSE(advice.contains('\n'));
}

} // namespace
