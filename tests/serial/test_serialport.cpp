// The serial port object on a real pseudo-terminal: the test holds the far
// end and sees exactly what crosses the line.
#include "CoreApplication.h"
#include "VirtualRig.h"
#include "serial/DeviceLock.h"
#include "serial/MSComm.h"
#include "serial/PortMap.h"
#include "serial/QtSerialBackend.h"
#include "serial/Tempo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace zudezir::serial;

namespace {

struct Pty
{
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QString::fromLocal8Bit(name);
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~Pty()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Everything the program sent, waiting up to a second for `expected` bytes.
    QByteArray readFar(int expected)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected && t.elapsed() < 1000) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, n);
            }
        }
        return got;
    }
    void writeFar(const QByteArray &bytes)
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), bytes.size());
    }
    speed_t lineSpeed()
    {
        termios t{};
        ::tcgetattr(slave, &t);
        return ::cfgetospeed(&t);
    }

    int master = -1;
    int slave = -1;
    QString path;
};

struct SerialPort : ::testing::Test
{
    SerialPort() : comm(std::make_unique<QtSerialBackend>(), PortMap({pty.path}))
    {
        zudezir::testing::coreApplication();
        comm.setCommPort(1);
        comm.setSettings(QStringLiteral("57600,N,8,1"));
        comm.setHandshaking(0);
    }
    // The input count looks at the driver; give the bytes a moment to cross.
    int waitForCount(int expected)
    {
        QElapsedTimer t;
        t.start();
        int n = 0;
        while ((n = comm.InBufferCount()) < expected && t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return n;
    }
    Pty pty;
    MSComm comm;
};

TEST_F(SerialPort, EveryByteValueCrossesUnchangedInBothDirections)
{
    ASSERT_FALSE(pty.path.isEmpty());
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    comm.setPortOpen(true);
    comm.Output(all);
    comm.InBufferCount(); // pushes the buffered write out
    EXPECT_EQ(pty.readFar(256), all);

    comm.setInputLen(0);
    pty.writeFar(all);
    EXPECT_EQ(waitForCount(256), 256);
    EXPECT_EQ(comm.Input(), all);
    comm.setPortOpen(false);
}

TEST_F(SerialPort, InputLengthCapsAReadAndDiscardDropsTheRest)
{
    comm.setPortOpen(true);
    comm.setInputLen(100);
    pty.writeFar(QByteArray(150, 'x'));
    ASSERT_EQ(waitForCount(150), 150);
    EXPECT_EQ(comm.Input().size(), 100);
    EXPECT_EQ(comm.InBufferCount(), 50);
    comm.setInBufferCount(0);
    EXPECT_EQ(comm.InBufferCount(), 0);
    EXPECT_TRUE(comm.Input().isEmpty()); // a read never waits
    comm.setPortOpen(false);
}

TEST_F(SerialPort, TheSpeedReachesTheLineAndCloseKeepsWrittenBytes)
{
    struct Case
    {
        const char *settings;
        speed_t speed;
    };
    for (const Case c : {Case{"9600,N,8,1", B9600}, Case{"57600,N,8,1", B57600},
                         Case{"1200,N,8,1", B1200}, Case{"115200,N,8,1", B115200}}) {
        SCOPED_TRACE(c.settings);
        comm.setSettings(QString::fromLatin1(c.settings));
        comm.setPortOpen(true);
        EXPECT_EQ(pty.lineSpeed(), c.speed);
        // Written, then closed at once: the bytes still arrive.
        comm.Output(QByteArray("\x1d"
                               "B\x86",
                               3));
        comm.setPortOpen(false);
        EXPECT_EQ(pty.readFar(3), QByteArray("\x1d"
                                             "B\x86",
                                             3));
        // The settings stay with the object, closed or open.
        EXPECT_EQ(comm.Settings(), QString::fromLatin1(c.settings));
    }
}

TEST_F(SerialPort, PortFailuresAreErrorsWithAPlainReason)
{
    comm.setPortMap(PortMap({QStringLiteral("/nonexistent/ttyZZ9"), QString()}));
    try {
        comm.setPortOpen(true);
        FAIL() << "opened a missing device";
    } catch (const PortError &e) {
        EXPECT_EQ(e.kind(), PortError::Kind::NotFound);
        EXPECT_TRUE(e.reason().contains(QLatin1String("/nonexistent/ttyZZ9")));
    }
    comm.setCommPort(2);
    EXPECT_THROW(comm.setPortOpen(true), PortError); // not mapped
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_THROW(comm.setSettings(QStringLiteral("9600,E,7,1")), PortError);
}

TEST(PortMapTest, PortExistsOnlyForMappedTerminalDevices)
{
    Pty pty;
    const PortMap map(
        {pty.path, QStringLiteral("/nonexistent/ttyS99"), QString(), QStringLiteral("/dev/null")});
    EXPECT_TRUE(PortExists(map, 1));  // a pseudo-terminal counts
    EXPECT_FALSE(PortExists(map, 2)); // missing path
    EXPECT_FALSE(PortExists(map, 3)); // empty entry: no such port
    EXPECT_FALSE(PortExists(map, 4)); // a device, but not a terminal
    EXPECT_FALSE(PortExists(map, 5)); // beyond the list
    EXPECT_FALSE(PortExists(map, 0));
    EXPECT_FALSE(PortExists(map, 7));
}

TEST(PortMapTest, TheEnvironmentListMapsPortsInOrder)
{
    const PortMap map = PortMap::parse(QStringLiteral("/dev/ttyUSB0, ,/dev/ttyS0"));
    EXPECT_EQ(map.device(1), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(map.device(2), QString());
    EXPECT_EQ(map.device(3), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(map.device(4), QString());
}

// The machine's own order, over devices given in any order: built-in ports,
// then USB adapters, then ACM devices, each by number (not by text: 2
// before 10); other devices are left out, and only six are kept.
TEST(PortMapTest, TheDefaultOrder)
{
    struct Case
    {
        const char *what;
        QStringList devices;
        QStringList ports; // COM1, COM2, ...
    };
    const Case cases[] = {
        {"kinds and numbers",
         {"/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyprintk",
          "/dev/ttyS0"},
         {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0"}},
        {"the first six",
         {"/dev/ttyS7", "/dev/ttyS3", "/dev/ttyACM1", "/dev/ttyS5", "/dev/ttyUSB0", "/dev/ttyS4",
          "/dev/ttyS6", "/dev/ttyS2"},
         {"/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5", "/dev/ttyS6", "/dev/ttyS7"}},
        {"nothing serial", {"/dev/ttyAMA0", "/dev/pts/3", "/dev/ttyS"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PortMap map = PortMap::defaultOrder(c.devices);
        QStringList ports;
        for (int n = 1; n <= PortMap::PortCount; ++n)
            if (!map.device(n).isEmpty()) ports << map.device(n);
        EXPECT_EQ(ports, c.ports);
    }
}

} // namespace

namespace {

TEST_F(SerialPort, TheRealClockWaitsInTheEventLoopAndSeesALateReply)
{
    QtDelayClock clock;
    Tempo tempo(clock, comm);
    comm.setPortOpen(true);
    QElapsedTimer t;
    t.start();
    tempo.Delay(50);
    EXPECT_GE(t.elapsed(), 50);
    EXPECT_FALSE(clock.isEnabled());

    // The far end answers while the program waits in the event loop.
    QTimer::singleShot(30, [&] { pty.writeFar("A"); });
    EXPECT_TRUE(tempo.WaitForInput());
    EXPECT_EQ(comm.Input(), QByteArray("A"));
    comm.setPortOpen(false);
}

} // namespace

namespace {

// The input count asks the driver directly, without an event pump: a byte
// already in the driver counts at once, and a line that has hung up (the
// far end gone, as when an adapter is pulled) is an error, never a silent 0.
TEST_F(SerialPort, TheInputCountSeesTheDriverAndAHungUpLine)
{
    comm.setPortOpen(true);
    EXPECT_EQ(comm.InBufferCount(), 0);

    pty.writeFar("AB");
    // Wait on our own end of the line until the bytes are there to read,
    // without handing control to the event loop.
    pollfd p{pty.slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(comm.InBufferCount(), 2);
    EXPECT_EQ(comm.Input(), QByteArray("AB"));
    EXPECT_EQ(comm.InBufferCount(), 0);

    ::close(pty.master);
    pty.master = -1;
    try {
        for (int i = 0; i < 100; ++i) {
            comm.InBufferCount();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        FAIL() << "a hung-up line read as empty";
    } catch (const PortError &e) {
        EXPECT_EQ(e.kind(), PortError::Kind::Gone) << e.reason().toStdString();
    }
    EXPECT_FALSE(comm.PortOpen());
}

} // namespace

namespace {

// This program's name as the system knows it (also a forked child's).
QString ownProgramName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLatin1(comm.readAll().trimmed())
                                          : QString();
}

// Whether opening `path` is refused as a port in use by the process
// `holder` (this one by default), and nothing else.
::testing::AssertionResult refusedAsInUse(QtSerialBackend &port, const QString &path,
                                          pid_t holder = ::getpid())
{
    try {
        port.open(path, LineSettings{9600, 0});
    } catch (const PortError &e) {
        if (e.kind() != PortError::Kind::Busy)
            return ::testing::AssertionFailure() << "another error: " << e.reason().toStdString();
        if (e.reason() != QStringLiteral("%1 is in use by %2 (pid %3); close it and try again")
                              .arg(path, ownProgramName())
                              .arg(holder))
            return ::testing::AssertionFailure() << "reason: " << e.reason().toStdString();
        return ::testing::AssertionSuccess();
    }
    port.close();
    return ::testing::AssertionFailure() << "opened " << path.toStdString();
}

struct PortLock : ::testing::Test
{
    PortLock()
    {
        zudezir::testing::coreApplication();
        link = dir.filePath(QStringLiteral("ttyPRINTER"));
        otherLink = dir.filePath(QStringLiteral("by-id-printer"));
        QFile::link(pty.path, link);
        QFile::link(link, otherLink);
    }
    Pty pty;
    QTemporaryDir dir;
    QString link;      // a symlink to the device
    QString otherLink; // a symlink to that symlink
};

} // namespace

// One port, one user, whatever path names the device: its own path, a link
// to it, a link to the link. A second user is refused before its open can
// change the line settings under the first (root is not stopped by the
// terminal's exclusive mode), and gets the port once the first closes it.
TEST_F(PortLock, OneDeviceOneUserWhateverThePath)
{
    const QString paths[] = {pty.path, link, otherLink};
    for (const QString &first : paths) {
        for (const QString &second : paths) {
            SCOPED_TRACE((first + QStringLiteral(" then ") + second).toStdString());
            QtSerialBackend holder;
            QtSerialBackend other;
            ASSERT_NO_THROW(holder.open(first, LineSettings{57600, 0}));
            EXPECT_TRUE(refusedAsInUse(other, second));
            EXPECT_EQ(pty.lineSpeed(), speed_t(B57600)) << "the refused open touched the line";
            EXPECT_FALSE(other.isOpen());
            holder.write("A");
            EXPECT_EQ(holder.bytesAvailable(), 0); // hands the byte to the driver
            EXPECT_EQ(pty.readFar(1), "A") << "the holder still has the line";

            holder.close();
            ASSERT_NO_THROW(other.open(second, LineSettings{9600, 0}));
            EXPECT_TRUE(refusedAsInUse(holder, first));
            other.close();
        }
    }
}

// The lock goes with its holder: a process killed while it holds the port
// does not leave it locked.
TEST_F(PortLock, AHolderThatDiesLetsGo)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QString target = pty.path;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        DeviceLock lock;
        const char got = lock.acquire(target) == DeviceLock::Result::Locked ? 'L' : 'F';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &got, 1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(got, 'L');

    QtSerialBackend port;
    EXPECT_TRUE(refusedAsInUse(port, link, child));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_NO_THROW(port.open(link, LineSettings{9600, 0}));
    EXPECT_TRUE(port.isOpen());
    port.close();
}

namespace {

// Lock folders of this test's own, of both kinds, in a temporary folder
// owned by root (the tests run as root) and closed to others.
struct LockFolders : PortLock
{
    LockFolders()
    {
        shared = dir.filePath(QStringLiteral("shared"));
        own = dir.filePath(QStringLiteral("own"));
        // As the package makes it: root's, the group may write, others not.
        ::mkdir(QFile::encodeName(shared).constData(), 0755);
        ::chmod(QFile::encodeName(shared).constData(), 03775);
        struct stat st = {};
        ::stat(QFile::encodeName(pty.path).constData(), &st);
        name = QString::fromLatin1(DeviceLock::lockName(st.st_rdev));
    }
    // Root writes the shared folder whatever its mode: for the own folder
    // alone, leave the shared one out.
    QList<LockFolder> folders(bool withShared = true) const
    {
        QList<LockFolder> list = {{QFile::encodeName(own), LockFolder::Kind::Private}};
        if (withShared) list.prepend({QFile::encodeName(shared), LockFolder::Kind::Shared});
        return list;
    }
    QString sharedFile() const { return shared + u'/' + name; }
    QString ownFile() const { return own + u'/' + name; }

    QString shared;
    QString own;
    QString name;
};

// How many descriptors of this process are open on the device at `path`.
int descriptorsOn(const QString &path)
{
    struct stat device = {};
    if (::stat(QFile::encodeName(path).constData(), &device) != 0) return -1;
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st = {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
            ++count;
    }
    return count;
}

// Whether opening (or claiming) the port is refused for its lock, the port
// never opened.
::testing::AssertionResult refusedForTheLock(QtSerialBackend &port, const QString &path,
                                             const QString &problem, bool claim)
{
    try {
        if (claim)
            port.claim(path);
        else
            port.open(path, LineSettings{9600, 0});
    } catch (const PortError &e) {
        if (port.isOpen()) return ::testing::AssertionFailure() << "left open";
        if (e.kind() == PortError::Kind::Busy)
            return ::testing::AssertionFailure() << "busy: " << e.reason().toStdString();
        if (!e.reason().startsWith(path + QStringLiteral(" was not opened: ")) ||
            !e.reason().contains(problem))
            return ::testing::AssertionFailure() << "reason: " << e.reason().toStdString();
        return ::testing::AssertionSuccess();
    }
    port.close();
    return ::testing::AssertionFailure() << "opened " << path.toStdString() << " unlocked";
}

} // namespace

// Whatever stands in the place of a lock file (a FIFO, which would hang an
// open that waits; a folder or a link, which used to let the port open with
// no lock at all), in either folder: the port is refused with a plain
// reason, at once, and never opened. A hang shows as the test's time-out.
TEST_F(LockFolders, SomethingPlantedInPlaceOfTheLockFileIsRefused)
{
    QFile target(dir.filePath(QStringLiteral("target")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    struct Plant
    {
        const char *what;
        std::function<bool(const QByteArray &)> make;
    };
    const QByteArray targetPath = QFile::encodeName(target.fileName());
    const Plant plants[] = {
        {"FIFO", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0666) == 0; }},
        {"folder", [](const QByteArray &p) { return ::mkdir(p.constData(), 0777) == 0; }},
        {"link to a file",
         [&](const QByteArray &p) {
             return ::symlink(targetPath.constData(), p.constData()) == 0;
         }},
        {"dangling link",
         [](const QByteArray &p) { return ::symlink("/nonexistent", p.constData()) == 0; }},
    };
    ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
    for (const bool inShared : {true, false}) {
        for (const Plant &plant : plants) {
            for (const bool claim : {false, true}) {
                SCOPED_TRACE(std::string(plant.what) +
                             (inShared ? " in the shared folder" : " in the own folder") +
                             (claim ? ", claimed" : ", opened"));
                const QString planted = inShared ? sharedFile() : ownFile();
                ASSERT_TRUE(plant.make(QFile::encodeName(planted)));
                QtSerialBackend port(folders(inShared));
                EXPECT_TRUE(refusedForTheLock(
                    port, pty.path,
                    QStringLiteral("the lock file %1 is not a plain file").arg(planted), claim));
                EXPECT_EQ(descriptorsOn(pty.path), 1) << "only the test's own end";
                QFile::remove(planted);
                QDir().rmdir(planted);
            }
        }
    }
    EXPECT_EQ(target.size(), 0);
}

// The lock folders themselves: a shared folder that anybody else could
// have made or changed is passed over for the user's own; an own folder
// that is a link or someone else's means no lock, and no port.
TEST_F(LockFolders, AFolderNotToBeTrustedIsPassedOverOrRefused)
{
    const QByteArray sharedPath = QFile::encodeName(shared);
    // Every user may write it, or it belongs to another user.
    for (const bool othersWrite : {true, false}) {
        SCOPED_TRACE(othersWrite ? "writable by all" : "another user's");
        if (othersWrite) {
            ::chmod(sharedPath.constData(), 01777);
        } else {
            ::chmod(sharedPath.constData(), 0755);
            ASSERT_EQ(::chown(sharedPath.constData(), 65534, 65534), 0);
        }
        QtSerialBackend port(folders());
        ASSERT_NO_THROW(port.open(pty.path, LineSettings{9600, 0}));
        EXPECT_FALSE(QFile::exists(sharedFile()));
        EXPECT_TRUE(QFile::exists(ownFile()));
        port.close();
        ASSERT_EQ(::chown(sharedPath.constData(), 0, 0), 0);
    }
    ::chmod(sharedPath.constData(), 0); // root still writes: make it go
    ASSERT_TRUE(QDir(shared).removeRecursively());
    ASSERT_TRUE(QDir(own).removeRecursively());

    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), own));
    {
        QtSerialBackend port(folders());
        EXPECT_TRUE(refusedForTheLock(
            port, pty.path,
            QStringLiteral("the lock folder %1 is not a folder of its own").arg(own), false));
    }
    QFile::remove(own);
    ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    QtSerialBackend port(folders());
    EXPECT_TRUE(refusedForTheLock(
        port, pty.path, QStringLiteral("the lock folder %1 belongs to another user").arg(own),
        false));
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

// A user who cannot open the device (here: nobody) can neither open the
// lock file to hold it, nor plant anything in its place, in either folder.
TEST_F(LockFolders, AnotherUserCanNeitherHoldNorPlantTheLock)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755); // nobody may look in
    for (const bool inShared : {true, false}) {
        SCOPED_TRACE(inShared ? "shared folder" : "own folder");
        DeviceLock lock(folders(inShared));
        ASSERT_EQ(lock.acquire(pty.path), DeviceLock::Result::Locked);
        lock.release(); // held or not, nobody must get at it
        const QByteArray file = QFile::encodeName(inShared ? sharedFile() : ownFile());
        const QByteArray plant =
            QFile::encodeName((inShared ? shared : own) + QStringLiteral("/planted"));

        const pid_t child = ::fork();
        if (child == 0) {
            int failures = 0;
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) failures |= 1;
            if (::mkfifo(plant.constData(), 0666) == 0) failures |= 2;
            ::_exit(failures);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: nobody held the lock file, 2: nobody planted a FIFO, 100: could not drop root";
        EXPECT_TRUE(QFile::exists(QFile::decodeName(file)));
    }
}

// A claim holds the device across every close and reopen without keeping it
// open (an open descriptor would keep the line's modem signals up): another
// program is refused in between, and gets the port once the claim goes.
TEST_F(PortLock, AClaimHoldsTheDeviceBetweenOpensWithoutKeepingItOpen)
{
    QtSerialBackend claimant;
    QtSerialBackend other;
    ASSERT_NO_THROW(claimant.claim(link));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(descriptorsOn(pty.path), 1) << "only the test's own end";
        EXPECT_TRUE(refusedAsInUse(other, pty.path));
        ASSERT_NO_THROW(claimant.open(link, LineSettings{9600, 0}));
        claimant.write("A");
        claimant.close();
        EXPECT_EQ(pty.readFar(1), "A");
    }
    // Kept on the port where the printer is, the others let go.
    ASSERT_NO_THROW(claimant.claim(otherLink));
    claimant.releaseClaims(otherLink);
    EXPECT_TRUE(refusedAsInUse(other, pty.path)) << "the same device, under another name";
    claimant.releaseClaims();
    ASSERT_NO_THROW(other.open(pty.path, LineSettings{9600, 0}));
    // An open port is held on its own descriptor as well.
    EXPECT_TRUE(refusedAsInUse(claimant, link));
    other.close();
}

namespace {

// The write contract of SerialBackend.h, one set of cases run against the
// real backend on a pseudo-terminal and against the virtual line that the
// logic tests use: what holds for one must hold for the other.
class LineEnd
{
public:
    virtual ~LineEnd() = default;
    virtual SerialBackend &backend() = 0;
    virtual QString device() const = 0;
    // Everything that reached the far end so far (the real line: waiting up
    // to a second for `expected` bytes).
    virtual QByteArray farReceived(int expected) = 0;
    // The device goes: the adapter is pulled, the far end hangs up.
    virtual void cut() = 0;
};

class VirtualEnd : public LineEnd
{
public:
    VirtualEnd() { m_line.attach(device(), &m_peer); }
    SerialBackend &backend() override { return m_line; }
    QString device() const override { return QStringLiteral("vcom1"); }
    QByteArray farReceived(int) override { return m_peer.log; }
    void cut() override { m_line.unplug(device()); }

private:
    VirtualClock m_clock;
    zudezir::testing::SilentPeer m_peer;
    VirtualSerialBackend m_line{m_clock};
};

class PtyEnd : public LineEnd
{
public:
    SerialBackend &backend() override { return m_line; }
    QString device() const override { return m_pty.path; }
    QByteArray farReceived(int expected) override
    {
        m_received += m_pty.readFar(expected - int(m_received.size()));
        return m_received;
    }
    void cut() override
    {
        ::close(m_pty.master);
        m_pty.master = -1;
    }

private:
    Pty m_pty;
    QtSerialBackend m_line;
    QByteArray m_received;
};

class WriteContract : public ::testing::TestWithParam<const char *>
{
protected:
    WriteContract()
    {
        zudezir::testing::coreApplication();
        if (QByteArray(GetParam()) == "pty")
            end = std::make_unique<PtyEnd>();
        else
            end = std::make_unique<VirtualEnd>();
    }
    void open() { line().open(end->device(), LineSettings{57600, 0}); }
    SerialBackend &line() { return end->backend(); }

    // Runs the calls in order up to the first that throws, and counts the
    // device failures among them: the contract wants exactly one.
    int goneFailures(std::initializer_list<std::function<void()>> calls)
    {
        int gone = 0;
        for (const auto &call : calls) {
            try {
                call();
            } catch (const PortError &e) {
                EXPECT_EQ(e.kind(), PortError::Kind::Gone) << e.reason().toStdString();
                ++gone;
                break;
            }
        }
        return gone;
    }

    std::unique_ptr<LineEnd> end;
};

TEST_P(WriteContract, WrittenBytesHaveGoneOutByTheNextLookAtTheInput)
{
    open();
    line().write(QByteArrayLiteral("a"));
    line().write(QByteArray(1, '\0'));
    line().write(QByteArrayLiteral("\xff\x1b"));
    EXPECT_EQ(line().bytesAvailable(), 0);
    EXPECT_EQ(end->farReceived(4), QByteArray("a\0\xff\x1b", 4));
    line().close();
}

TEST_P(WriteContract, CloseHandsOverEveryWrittenByte)
{
    open();
    const QByteArray record("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d");
    for (char c : record)
        line().write(QByteArray(1, c));
    line().close();
    EXPECT_FALSE(line().isOpen());
    EXPECT_EQ(end->farReceived(int(record.size())), record);
}

TEST_P(WriteContract, AWriteToAPortThatIsNotOpenFailsAtOnce)
{
    EXPECT_THROW(line().write(QByteArrayLiteral("x")), PortError);
    open();
    line().close();
    EXPECT_THROW(line().write(QByteArrayLiteral("x")), PortError);
}

TEST_P(WriteContract, ADeviceGoneIsReportedOnceByTheNextLookAtTheInputAtTheLatest)
{
    open();
    line().write(QByteArrayLiteral("x"));
    EXPECT_EQ(line().bytesAvailable(), 0);
    end->cut();
    EXPECT_EQ(goneFailures({[&] { line().write(QByteArrayLiteral("y")); },
                            [&] { line().bytesAvailable(); }}),
              1);
    EXPECT_FALSE(line().isOpen());
    EXPECT_NO_THROW(line().close());
}

TEST_P(WriteContract, ADeviceGoneIsNotLostByClosing)
{
    open();
    end->cut();
    EXPECT_EQ(
        goneFailures({[&] { line().write(QByteArrayLiteral("y")); }, [&] { line().close(); }}), 1);
    EXPECT_FALSE(line().isOpen());
}

// The real backend pushes its bytes out when the thread is about to wait;
// a failure it meets there waits for the next call on the port, closing
// included.
TEST_P(WriteContract, AFailureFoundWhileWaitingIsReportedByTheNextCall)
{
    open();
    end->cut();
    EXPECT_EQ(goneFailures({[&] { line().write(QByteArrayLiteral("y")); },
                            [&] {
                                QTimer::singleShot(10, [] {});
                                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                                // Nothing to report during the wait itself.
                            },
                            [&] { line().close(); }}),
              1);
    EXPECT_FALSE(line().isOpen());
    EXPECT_NO_THROW(line().close());
}

INSTANTIATE_TEST_SUITE_P(Backends, WriteContract, ::testing::Values("pty", "virtual"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param);
                         });

} // namespace
