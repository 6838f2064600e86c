// Low latency on the real backend, against a stand-in driver: the line tap
// linked into this program answers the serial flags of a pseudo-terminal as
// the driver named in ZUDEZIR_LINETAP_DRIVER would (sim/LineTap.h).
#include "CoreApplication.h"
#include "serial/LowLatency.h"
#include "serial/MSComm.h"
#include "serial/PortMap.h"
#include "serial/QtSerialBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace zudezir::serial;

namespace {

constexpr int LowLatencyFlag = int(ASYNC_LOW_LATENCY);

void useDriver(const char *how)
{
    if (how)
        ::setenv("ZUDEZIR_LINETAP_DRIVER", how, 1);
    else
        ::unsetenv("ZUDEZIR_LINETAP_DRIVER");
}

// The flags the driver has for the device, -1 when it has none.
int flagsOf(int fd)
{
    serial_struct ss{};
    return ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? ss.flags : -1;
}

class LowLatencyOnOpen : public ::testing::Test
{
protected:
    LowLatencyOnOpen() : comm(std::make_unique<QtSerialBackend>(), PortMap({QString()}))
    {
        zudezir::testing::coreApplication();
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
            comm.setPortMap(PortMap({QString::fromLocal8Bit(name)}));
        }
        comm.setCommPort(1);
        comm.setSettings(QStringLiteral("115200,N,8,1"));
        QObject::connect(&comm, &MSComm::lineNote, [this](const QString &text) { notes << text; });
    }
    ~LowLatencyOnOpen() override
    {
        useDriver(nullptr);
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }

    // The device's flags before the program comes, as a driver that knows
    // them would hold them, then the driver this test plays.
    void startWith(int flags, const char *how)
    {
        useDriver("grant");
        serial_struct ss{};
        ASSERT_EQ(::ioctl(slave, TIOCGSERIAL, &ss), 0);
        ss.flags = flags;
        ASSERT_EQ(::ioctl(slave, TIOCSSERIAL, &ss), 0);
        useDriver(how);
    }

    // A record out and its acknowledgement back, unchanged.
    void exchange()
    {
        const QByteArray record("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d", 13);
        comm.Output(record);
        comm.InBufferCount();
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < record.size() && t.elapsed() < 2000) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[64];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, n);
            }
        }
        EXPECT_EQ(got, record);
        ASSERT_EQ(::write(master, "\x06", 1), 1);
        t.restart();
        while (comm.InBufferCount() < 1 && t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        comm.setInputLen(0);
        EXPECT_EQ(comm.Input(), QByteArray("\x06"));
    }

    int master = -1;
    int slave = -1;
    MSComm comm;
    QStringList notes;
};

TEST_F(LowLatencyOnOpen, AskedForAtOpenToldAndPutBackAsItWasAtClose)
{
    struct Row
    {
        const char *driver; // null: the pseudo-terminal's own answer
        int before;
        int whileOpen; // -1: the driver has no flags
        QStringList notes;
    };
    const QString granted = QStringLiteral("low latency granted by the driver");
    const QString putBack = QStringLiteral("low latency put back as it was");
    const Row rows[] = {
        {"grant", 0, LowLatencyFlag, {granted, putBack}},
        // Set by someone else before: it stays when the program leaves.
        {"grant-on", LowLatencyFlag | ASYNC_SKIP_TEST, LowLatencyFlag | ASYNC_SKIP_TEST, {granted}},
        {"grant", ASYNC_SKIP_TEST, LowLatencyFlag | ASYNC_SKIP_TEST, {granted, putBack}},
        // Refusals: no error, the transfer as ever.
        {"ignore",
         0,
         0,
         {QStringLiteral("low latency refused by the driver (the driver ignored it)")}},
        {"deny",
         0,
         0,
         {QStringLiteral("low latency refused by the driver (Operation not permitted)")}},
        {nullptr,
         -1,
         -1,
         {QStringLiteral("low latency refused by the driver (the driver has no such setting)")}},
    };
    ASSERT_GE(slave, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.driver ? row.driver : "pseudo-terminal");
        notes.clear();
        if (row.before >= 0) startWith(row.before, row.driver);
        useDriver(row.driver);

        comm.setPortOpen(true);
        EXPECT_EQ(flagsOf(slave), row.whileOpen);
        exchange();
        comm.setPortOpen(false);

        EXPECT_EQ(flagsOf(slave), row.before);
        EXPECT_EQ(notes, row.notes);
    }
}

// Every way the port closes puts the flag back: a device gone under a write
// (the descriptor is still valid, the driver still answers), and the port
// object destroyed while open.
TEST_F(LowLatencyOnOpen, PutBackAlsoWhenThePortFailsOrIsDestroyedOpen)
{
    ASSERT_GE(slave, 0);
    startWith(0, "grant");
    comm.setPortOpen(true);
    ASSERT_EQ(flagsOf(slave), LowLatencyFlag);
    ::close(master); // the far end hangs up
    master = -1;
    EXPECT_THROW(
        {
            comm.Output(QByteArray("x"));
            comm.InBufferCount();
        },
        PortError);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(flagsOf(slave), 0);
    EXPECT_EQ(notes.value(notes.size() - 1), QStringLiteral("low latency put back as it was"));

    // Destroyed while open.
    char name[256] = {};
    int m = -1, s = -1;
    ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
    {
        MSComm other(std::make_unique<QtSerialBackend>(), PortMap({QString::fromLocal8Bit(name)}));
        other.setCommPort(1);
        other.setPortOpen(true);
        EXPECT_EQ(flagsOf(s), LowLatencyFlag);
    }
    EXPECT_EQ(flagsOf(s), 0);
    ::close(m);
    ::close(s);
}

// The request on its own, as doctor uses it: it reads the flags back, and
// the put-back touches nothing but the flag it set.
TEST_F(LowLatencyOnOpen, TheRequestOnItsOwn)
{
    ASSERT_GE(slave, 0);
    startWith(ASYNC_SKIP_TEST, "grant");
    const LowLatency request = requestLowLatency(slave);
    EXPECT_TRUE(request.granted());
    EXPECT_TRUE(request.changed);
    // Someone else changes another flag meanwhile: theirs stays.
    serial_struct ss{};
    ASSERT_EQ(::ioctl(slave, TIOCGSERIAL, &ss), 0);
    ss.flags |= ASYNC_SPD_HI;
    ASSERT_EQ(::ioctl(slave, TIOCSSERIAL, &ss), 0);
    EXPECT_TRUE(restoreLowLatency(slave, request));
    EXPECT_EQ(flagsOf(slave), ASYNC_SKIP_TEST | ASYNC_SPD_HI);

    useDriver(nullptr);
    const LowLatency refused = requestLowLatency(slave);
    EXPECT_FALSE(refused.granted());
    EXPECT_FALSE(refused.changed);
    EXPECT_TRUE(restoreLowLatency(slave, refused));
}

} // namespace
