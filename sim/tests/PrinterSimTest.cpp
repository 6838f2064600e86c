// The simulator program itself, on a real pseudo-terminal, talked to with
// plain POSIX calls as any serial program would.

#include "firmware/Scramble.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: these bound a wait for something that must come, they do not
// time anything.
constexpr auto Patience = 5s;

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Reads until `count` bytes came or the deadline passed.
QByteArray readBytes(int fd, qsizetype count, Clock::time_point deadline)
{
    QByteArray got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(count - got.size(), 256)));
        if (n <= 0) break;
        got.append(buffer, n);
    }
    return got;
}

bool setSpeed(int fd, speed_t speed)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// The simulator as a child process, killed if a test leaves it running.
class SimProcess
{
public:
    ~SimProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }

    // Starts it and returns the slave path it prints, empty on failure.
    QByteArray start(const QList<QByteArray> &args)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return {};
        QList<QByteArray> argv = {ZUDEZIR_PRINTER_SIM};
        argv += args;
        std::vector<char *> cargv;
        for (QByteArray &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_out = pipeFds[0];
        if (m_pid < 0) return {};
        const auto deadline = Clock::now() + Patience;
        QByteArray line;
        while (!line.endsWith('\n')) {
            const QByteArray c = readBytes(m_out, 1, deadline);
            if (c.isEmpty()) return {};
            line += c;
        }
        return line.trimmed();
    }

    // Sends SIGTERM and returns the exit status, -1 if it did not end well.
    int terminate()
    {
        if (m_pid <= 0 || ::kill(m_pid, SIGTERM) != 0) return -1;
        return waitForExit();
    }

    // The exit status once it has ended by itself, -1 if it did not end well.
    int waitForExit()
    {
        const auto deadline = Clock::now() + Patience;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// Waits until the simulator's log holds `text`, the sign that it has taken
// in the bytes with the settings in force when they were written.
bool logShows(const QString &path, const QByteArray &text)
{
    const auto deadline = Clock::now() + Patience;
    for (;;) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(PrinterSim, AnswersOnlyAtItsSpeed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath("bytes.log");
    const QByteArray link = QFile::encodeName(dir.filePath("ttyPRINTER"));

    SimProcess sim;
    const QByteArray slave = sim.start({"--speed", "9600", "--id", "SIMULATED PRINTER", "--log",
                                        QFile::encodeName(logPath), "--link", link});
    ASSERT_FALSE(slave.isEmpty());
    EXPECT_EQ(QFile::symLinkTarget(QFile::decodeName(link)), QFile::decodeName(slave));

    const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(setSpeed(fd, B9600));

    ASSERT_TRUE(writeAll(fd, "\x1BI"));
    EXPECT_EQ(readBytes(fd, 17, Clock::now() + Patience), "SIMULATED PRINTER");

    ASSERT_TRUE(setSpeed(fd, B57600));
    ASSERT_TRUE(writeAll(fd, "\x1BI"));
    ASSERT_TRUE(logShows(logPath, "57600,N,8,1 hs=0: 1B 49"));
    // Back at the printer's speed a presence query is answered at once; had
    // the identification request at 57600 been answered, its text would come
    // first.
    ASSERT_TRUE(setSpeed(fd, B9600));
    ASSERT_TRUE(writeAll(fd, "\x1Bv"));
    EXPECT_EQ(readBytes(fd, 1, Clock::now() + Patience), QByteArray(1, '\0'));

    ::close(fd);
    EXPECT_EQ(sim.terminate(), 0);
    struct stat st
    {
    };
    EXPECT_NE(::lstat(link.constData(), &st), 0) << "link left behind";

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "9600,N,8,1 hs=0: 1B 49\n"
                             "57600,N,8,1 hs=0: 1B 49\n"
                             "9600,N,8,1 hs=0: 1B 76\n");
}

// With --tap the writer reports the settings of every byte it writes: bytes
// are taken at the speed they were written with even when the writer changes
// the speed at once afterwards, before the simulator can have looked.
TEST(PrinterSim, TakesEveryByteAtTheSpeedItWasWrittenWith)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray logPath = QFile::encodeName(dir.filePath("bytes.log"));
    const QByteArray tap = QFile::encodeName(dir.filePath("tap"));

    SimProcess sim;
    const QByteArray slave = sim.start({"--speed", "9600", "--log", logPath, "--tap", tap});
    ASSERT_FALSE(slave.isEmpty());

    // Another program writes, preloaded with the tap: every write goes
    // through write(), each speed set at once after the write before it.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::setenv("LD_PRELOAD", ZUDEZIR_LINETAP_LIB, 1);
        ::setenv("ZUDEZIR_LINETAP", tap.constData(), 1);
        const char *script = "stty -F \"$1\" 57600 &&"
                             " printf '\\033I' | dd of=\"$1\" conv=notrunc status=none &&"
                             " stty -F \"$1\" 9600 crtscts &&"
                             " printf '\\033v' | dd of=\"$1\" conv=notrunc status=none &&"
                             " stty -F \"$1\" 115200 -crtscts";
        ::execl("/bin/sh", "sh", "-c", script, "sh", slave.constData(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(sim.terminate(), 0);
    QFile log(QFile::decodeName(logPath));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "57600,N,8,1 hs=0: 1B 49\n"
                             "9600,N,8,1 hs=2: 1B 76\n");
    EXPECT_FALSE(QFile::exists(QFile::decodeName(tap))) << "socket left behind";
}

// Hanging up discards what the program has not read: the answer to the last
// record must reach it before the line goes dead.
TEST(PrinterSim, LastAnswerArrivesBeforeHangUp)
{
    SimProcess sim;
    const QByteArray slave = sim.start({"--bios", "--drop-after", "0"});
    ASSERT_FALSE(slave.isEmpty());
    const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(setSpeed(fd, B57600));

    namespace fw = zudezir::firmware;
    const std::uint8_t payload[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const fw::Record stored = fw::scramble(fw::makePlainRecord(payload, 11), fw::KeyRegister());
    const QByteArray access = QByteArray::fromHex("5e9127c40be8733ad618af629d");

    ASSERT_TRUE(writeAll(fd, "M"));
    EXPECT_EQ(readBytes(fd, 1, Clock::now() + Patience), "M");
    ASSERT_TRUE(writeAll(fd, access));
    EXPECT_EQ(readBytes(fd, 1, Clock::now() + Patience), QByteArray(1, 3));
    ASSERT_TRUE(writeAll(fd, QByteArray(reinterpret_cast<const char *>(stored.data()), 13)));
    EXPECT_EQ(readBytes(fd, 1, Clock::now() + Patience), QByteArray(1, 0));

    EXPECT_EQ(sim.waitForExit(), 0);
    char c = 0;
    EXPECT_LE(::read(fd, &c, 1), 0) << "line still up";
    ::close(fd);
}

} // namespace
