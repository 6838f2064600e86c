// zudezir-printer-sim: serves the printer model on a pseudo-terminal, so that
// the program (or a test) can talk to a printer through an ordinary serial
// device path. See helpText() for what the printer does.

#include "sim/AdapterModel.h"
#include "sim/CustomBaud.h"
#include "sim/LineTap.h"
#include "sim/PrinterModel.h"
#include "sim/SimOptions.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace zudezir::sim;
using Clock = std::chrono::steady_clock;

namespace {

int g_signalPipe[2] = {-1, -1};

constexpr auto HangUpGrace = std::chrono::seconds(2);
constexpr int HangUpCheckMs = 10;
constexpr Clock::duration SpinMargin = std::chrono::microseconds(200);
// ASYNC_LOW_LATENCY of Linux's serial flags.
constexpr std::uint32_t LowLatencyFlag = 1U << 13;

void onSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

struct SpeedEntry
{
    speed_t speed;
    int baud;
};

const SpeedEntry SpeedTable[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

int baudOf(speed_t speed)
{
    for (const SpeedEntry &e : SpeedTable) {
        if (e.speed == speed) return e.baud;
    }
    return 0;
}

// Puts the slave raw at the printer's own speed, as a port set up for this
// printer would be. A program that puts a port back the way it found it when
// it closes it then leaves the printer's speed on the line.
void setUpSlave(int slaveFd, int baud)
{
    termios t{};
    if (tcgetattr(slaveFd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CRTSCTS | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD;
    speed_t speed = B9600;
    for (const SpeedEntry &e : SpeedTable) {
        if (e.baud == baud) speed = e.speed;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(slaveFd, TCSANOW, &t);
    if (baudOf(speed) != baud) setCustomBaud(slaveFd, baud);
}

// The line as the flags of a terminal's settings describe it.
Line lineOf(tcflag_t cflag, tcflag_t iflag, int baud)
{
    Line line;
    line.baud = baud;
    if (cflag & CRTSCTS)
        line.handshaking = 2;
    else if (iflag & (IXON | IXOFF))
        line.handshaking = 1;
    else
        line.handshaking = 0;
    line.parity = !(cflag & PARENB) ? 'N' : (cflag & PARODD) ? 'O' : 'E';
    switch (cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        line.dataBits = 8;
        break;
    }
    line.stopBits = (cflag & CSTOPB) ? 2 : 1;
    return line;
}

// The settings the program has put on its end of the line.
Line readLine(int slaveFd)
{
    termios t{};
    if (tcgetattr(slaveFd, &t) != 0) return Line();
    speed_t speed = cfgetospeed(&t);
    if (speed == B0) speed = cfgetispeed(&t);
    int baud = baudOf(speed);
    if (baud == 0) baud = customBaud(slaveFd);
    return lineOf(t.c_cflag, t.c_iflag, baud);
}

// Ten bits (start, eight data, stop) at the given speed.
Clock::duration wireTime(int baud)
{
    return std::chrono::nanoseconds(10'000'000'000LL / std::max(baud, 1));
}

class ByteLog
{
public:
    bool open(const QString &path)
    {
        m_file = std::fopen(path.toLocal8Bit().constData(), "w");
        return m_file != nullptr;
    }
    void add(quint8 byte, const Line &line)
    {
        if (!m_file) return;
        if (!m_lineOpen || !(line == m_line)) {
            if (m_lineOpen) std::fputc('\n', m_file);
            std::fprintf(m_file, "%s:", describeLine(line).constData());
            m_line = line;
            m_lineOpen = true;
        }
        std::fprintf(m_file, " %02X", byte);
        std::fflush(m_file);
    }
    // A line of its own between the runs of bytes.
    void note(const char *text)
    {
        if (!m_file) return;
        if (m_lineOpen) std::fputc('\n', m_file);
        m_lineOpen = false;
        std::fprintf(m_file, "%s\n", text);
        std::fflush(m_file);
    }
    void close()
    {
        if (!m_file) return;
        if (m_lineOpen) std::fputc('\n', m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }

private:
    std::FILE *m_file = nullptr;
    Line m_line;
    bool m_lineOpen = false;
};

// The writer's own account of its writes (--tap, LineTap.h): the line
// settings each byte was written with, whatever the settings are by the time
// the byte is read here.
class TapReader
{
public:
    ~TapReader() { close(); }

    bool open(const QByteArray &path, dev_t device)
    {
        m_device = device;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        struct stat st = {};
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.constData());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) return false;
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_path = path;
        return true;
    }

    void close()
    {
        if (m_fd < 0) return;
        ::close(m_fd);
        ::unlink(m_path.constData());
        m_fd = -1;
    }

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // The writer set the serial flags of the line (through the stand-in
    // driver of the tap): the flags asked for, those in force after.
    std::function<void(std::uint32_t asked, std::uint32_t inForce)> onSerialFlags;

    // Takes every report waiting on the socket.
    void drain()
    {
        TapMessage message;
        for (;;) {
            const ssize_t n = ::recv(m_fd, &message, sizeof message, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n != ssize_t(sizeof message) || message.magic != TapMessage::Magic ||
                message.device != std::uint64_t(m_device))
                continue;
            if (message.kind == TapKind::Announce) {
                m_segments.push_back({message.pid,
                                      lineOf(message.cflag, message.iflag, int(message.ospeed)),
                                      message.count, std::nullopt, 0});
            } else if (message.kind == TapKind::SerialFlags) {
                if (onSerialFlags) onSerialFlags(message.count, message.serialFlags);
            } else if (message.kind == TapKind::Written) {
                for (auto it = m_segments.rbegin(); it != m_segments.rend(); ++it) {
                    if (it->pid == message.pid && !it->written) {
                        it->written = message.count;
                        break;
                    }
                }
            }
            dropDone();
        }
    }

    // The settings of the next byte read from the pty: the oldest write not
    // yet used up. None when no writer has reported it.
    std::optional<Line> nextByte()
    {
        dropDone();
        if (m_segments.empty()) return std::nullopt;
        Segment &s = m_segments.front();
        ++s.taken;
        return s.line;
    }

private:
    struct Segment
    {
        std::int32_t pid;
        Line line;
        std::uint32_t announced;
        std::optional<std::uint32_t> written;
        std::uint32_t taken;
    };

    void dropDone()
    {
        while (!m_segments.empty()) {
            const Segment &s = m_segments.front();
            if (s.taken < s.written.value_or(s.announced)) break;
            m_segments.pop_front();
        }
    }

    int m_fd = -1;
    QByteArray m_path;
    dev_t m_device = 0;
    std::deque<Segment> m_segments;
};

struct Incoming
{
    quint8 byte;
    Line line;
    Clock::time_point arrival;
};

struct Outgoing
{
    Clock::time_point due;
    QByteArray bytes;
    int baud;
};

class Simulator
{
public:
    Simulator(const SimSettings &settings, int masterFd, int slaveFd)
        : m_settings(settings), m_model(settings.model), m_adapter(settings.adapterLatencyMs),
          m_master(masterFd), m_slave(slaveFd)
    {
        m_tap.onSerialFlags = [this](std::uint32_t asked, std::uint32_t inForce) {
            const bool wanted = asked & LowLatencyFlag;
            const bool on = inForce & LowLatencyFlag;
            m_adapter.setLowLatency(on);
            // No colon: readers of the log take "SETTINGS: BYTES" lines.
            m_log.note(wanted == on ? (on ? "# low latency on" : "# low latency off")
                       : wanted     ? "# low latency asked for, not granted"
                                    : "# low latency off asked for, not granted");
        };
        if (m_settings.alteration.how != FileAlteration::How::None)
            m_model.setBeforeAnswer([this](Step step, int record) {
                if (m_altered || !m_settings.alteration.dueAt(step, record)) return;
                m_altered = true;
                if (const QString error = applyAlteration(m_settings.alteration); !error.isEmpty())
                    std::fprintf(stderr, "zudezir-printer-sim: %s\n", qPrintable(error));
            });
    }

    bool openLog() { return m_settings.logPath.isEmpty() || m_log.open(m_settings.logPath); }

    bool openTap()
    {
        if (m_settings.tapPath.isEmpty()) return true;
        struct stat st = {};
        return ::fstat(m_slave, &st) == 0 &&
               m_tap.open(QFile::encodeName(m_settings.tapPath), st.st_rdev);
    }

    void closeLog() { m_log.close(); }

    // Runs until a signal arrives or the link is dropped. Returns false on an
    // I/O failure.
    bool run()
    {
        for (;;) {
            const Clock::time_point now = Clock::now();
            processInput(now);
            if (!writeOutput(now)) return false;
            if (m_model.linkDropped() && m_pending.empty() && m_held.empty() && m_ready.isEmpty() &&
                (!m_settings.pace || Clock::now() >= m_lastInputDone)) {
                // Hanging up discards what the program has not read yet, so
                // the last answer is given a moment to be taken first. The
                // bytes reach the slave's queue a little after our write:
                // the first look is one check interval later.
                const Clock::time_point at = Clock::now();
                if (!m_hangUpBy) {
                    m_hangUpBy = at + HangUpGrace;
                    m_hangUpCheck = at + std::chrono::milliseconds(HangUpCheckMs);
                }
                if (at >= *m_hangUpBy || (at >= m_hangUpCheck && unreadBySlave() == 0)) return true;
            }

            pollfd fds[3] = {
                {m_master, 0, 0}, {g_signalPipe[0], POLLIN, 0}, {m_tap.fd(), POLLIN, 0}};
            if (!m_model.linkDropped()) fds[0].events |= POLLIN;
            if (!m_ready.isEmpty() || m_blocked) fds[0].events |= POLLOUT;
            // The line's timing is in microseconds (a byte at 57600 baud
            // takes 174 us): wait to the nanosecond, not to the next whole
            // millisecond. A timer wakes us up to a tenth of a millisecond
            // late on a busy or virtual machine, so with --pace the last
            // stretch before a byte is due is waited out on the processor.
            const Clock::time_point before = Clock::now();
            const std::optional<Clock::time_point> due =
                m_hangUpBy ? std::optional(before + std::chrono::milliseconds(HangUpCheckMs))
                           : nextDue(before);
            const Clock::duration margin =
                m_settings.pace && !m_hangUpBy ? SpinMargin : Clock::duration::zero();
            if (due && *due > before && *due - before <= margin) {
                while (Clock::now() < *due) {
                }
                continue;
            }
            std::optional<timespec> timeout;
            if (due)
                timeout = toTimespec(std::clamp<Clock::duration>(
                    *due - before - margin, Clock::duration::zero(), std::chrono::seconds(60)));
            const int rc =
                ::ppoll(fds, m_tap.isOpen() ? 3 : 2, timeout ? &*timeout : nullptr, nullptr);
            if (rc < 0) {
                if (errno == EINTR) continue;
                std::perror("zudezir-printer-sim: poll");
                return false;
            }
            if (fds[1].revents & POLLIN) {
                // What was written before the end is taken in and logged.
                if (!readInput()) return false;
                processInput(Clock::now());
                return true;
            }
            // A writer waits for room on the socket before it writes: the
            // reports are taken as they come, not only with the bytes.
            if (m_tap.isOpen() && (fds[2].revents & POLLIN)) m_tap.drain();
            m_blocked = false;
            if (fds[0].revents & POLLIN) {
                if (!readInput()) return false;
            }
        }
    }

private:
    bool readInput()
    {
        QByteArray bytes;
        for (;;) {
            QByteArray chunk;
            if (!readChunk(chunk)) return false;
            if (chunk.isEmpty()) break;
            bytes += chunk;
        }
        if (bytes.isEmpty()) return true;
        // Read after the bytes, the writer's reports cover every one of
        // them (LineTap.h).
        if (m_tap.isOpen()) m_tap.drain();
        // Without a report, the settings in force now stand for those the
        // bytes were written with: the pty does not tell. They are read at
        // once, so only a program that changes them within moments of
        // writing (before we have woken up) can have bytes taken with the
        // new settings.
        std::optional<Line> inForce;
        const Clock::time_point now = Clock::now();
        for (const char c : bytes) {
            std::optional<Line> line = m_tap.isOpen() ? m_tap.nextByte() : std::nullopt;
            if (!line) {
                if (!inForce) inForce = readLine(m_slave);
                if (m_tap.isOpen() && !m_warnedUnreported) {
                    std::fputs("zudezir-printer-sim: bytes arrived that no writer reported; "
                               "taking the line settings in force\n",
                               stderr);
                    m_warnedUnreported = true;
                }
                line = inForce;
            }
            m_input.push_back({quint8(c), *line, now});
        }
        return true;
    }

    // One read from the master; empty when nothing waits.
    bool readChunk(QByteArray &bytes)
    {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n >= 0) {
                bytes = QByteArray(buffer, n);
                return true;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return true;
            std::perror("zudezir-printer-sim: read");
            return false;
        }
    }

    Clock::time_point inputDoneAt(const Incoming &in) const
    {
        return std::max(in.arrival, m_lastInputDone) + wireTime(in.line.baud);
    }

    void processInput(Clock::time_point now)
    {
        while (!m_input.empty()) {
            const Incoming in = m_input.front();
            Clock::time_point at = now;
            if (m_settings.pace) {
                // The printer takes the byte in when its last bit is on the
                // wire; its answers are scheduled from then, so nothing
                // leaves earlier than the line allows. The model itself
                // moves on at once: a record's thirteen bytes then cost one
                // wake-up at the answer's time, not one per byte.
                at = inputDoneAt(in);
                m_lastInputDone = at;
            }
            m_input.pop_front();
            m_log.add(in.byte, in.line);
            const char c = char(in.byte);
            const QList<Reply> replies = m_model.receive(
                QByteArrayView(&c, 1), in.line,
                std::chrono::duration_cast<std::chrono::milliseconds>(in.arrival.time_since_epoch())
                    .count());
            for (const Reply &r : replies)
                schedule({at + std::chrono::milliseconds(r.delayMs), r.bytes, in.line.baud});
            if (m_model.linkDropped()) {
                // Nothing more is taken in; what was answered still goes out.
                m_input.clear();
                return;
            }
        }
    }

    void schedule(Outgoing out)
    {
        const auto later =
            std::upper_bound(m_pending.begin(), m_pending.end(), out.due,
                             [](Clock::time_point due, const Outgoing &o) { return due < o.due; });
        m_pending.insert(later, std::move(out));
    }

    Clock::time_point outputAt(const Outgoing &out) const
    {
        return std::max(out.due, m_lastOutputDone) + wireTime(out.baud);
    }

    bool writeOutput(Clock::time_point now)
    {
        // Move what is due into m_ready: everything at once, or when paced
        // one byte after its wire time.
        while (!m_pending.empty()) {
            Outgoing &head = m_pending.front();
            if (!m_settings.pace) {
                if (head.due > now) break;
                toProgram(head.bytes, head.due);
                m_pending.pop_front();
                continue;
            }
            if (!m_ready.isEmpty()) break;
            const Clock::time_point at = outputAt(head);
            if (at > now) break;
            m_lastOutputDone = at;
            toProgram(head.bytes.left(1), at);
            head.bytes.remove(0, 1);
            if (head.bytes.isEmpty()) m_pending.pop_front();
            releaseHeld(now);
            if (!flushReady()) return false;
        }
        releaseHeld(now);
        return flushReady();
    }

    // Bytes off the printer's wire at `at`, through the adapter if any.
    void toProgram(const QByteArray &bytes, Clock::time_point at)
    {
        if (!m_adapter.isPresent()) {
            m_ready += bytes;
            return;
        }
        const Clock::time_point release(std::chrono::duration_cast<Clock::duration>(
            m_adapter.hold(AdapterModel::Time(at.time_since_epoch()))));
        if (!m_held.empty() && m_held.back().release == release)
            m_held.back().bytes += bytes;
        else
            m_held.push_back({release, bytes});
    }

    void releaseHeld(Clock::time_point now)
    {
        while (!m_held.empty() && m_held.front().release <= now) {
            m_ready += m_held.front().bytes;
            m_held.pop_front();
        }
    }

    bool flushReady()
    {
        while (!m_ready.isEmpty()) {
            const ssize_t n = ::write(m_master, m_ready.constData(), size_t(m_ready.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    m_blocked = true;
                    return true;
                }
                std::perror("zudezir-printer-sim: write");
                return false;
            }
            m_ready.remove(0, n);
        }
        return true;
    }

    int unreadBySlave() const
    {
        int n = 0;
        return ::ioctl(m_slave, FIONREAD, &n) == 0 ? n : 0;
    }

    static timespec toTimespec(Clock::duration d)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    }

    // When the next byte is due; none when nothing is.
    std::optional<Clock::time_point> nextDue(Clock::time_point now) const
    {
        std::optional<Clock::time_point> next;
        auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
        // A printer that hangs up does so once the last byte it took is
        // off the wire.
        if (m_settings.pace && m_model.linkDropped() && m_lastInputDone > now)
            consider(m_lastInputDone);
        if (!m_pending.empty() && m_ready.isEmpty())
            consider(m_settings.pace ? outputAt(m_pending.front()) : m_pending.front().due);
        if (!m_held.empty()) consider(m_held.front().release);
        return next;
    }

    const SimSettings &m_settings;
    PrinterModel m_model;
    AdapterModel m_adapter;
    // Bytes the adapter holds, by when it lets them go.
    struct Held
    {
        Clock::time_point release;
        QByteArray bytes;
    };
    std::deque<Held> m_held;
    bool m_altered = false;
    int m_master;
    int m_slave;
    ByteLog m_log;
    TapReader m_tap;
    bool m_warnedUnreported = false;
    std::deque<Incoming> m_input;
    std::deque<Outgoing> m_pending;
    QByteArray m_ready; // due bytes not yet accepted by the pty
    bool m_blocked = false;
    Clock::time_point m_lastInputDone;
    Clock::time_point m_lastOutputDone;
    std::optional<Clock::time_point> m_hangUpBy;
    Clock::time_point m_hangUpCheck;
};

// A link left by an earlier run is replaced; anything else at that path is
// not ours to remove.
bool makeLink(const QByteArray &link, const QByteArray &target)
{
    struct stat st = {};
    if (::lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "zudezir-printer-sim: %s exists and is not a link\n",
                         link.constData());
            return false;
        }
        ::unlink(link.constData());
    }
    if (::symlink(target.constData(), link.constData()) != 0) {
        std::perror("zudezir-printer-sim: link");
        return false;
    }
    return true;
}

void removeLink(const QByteArray &link, const QByteArray &target)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n >= 0 && QByteArray(buffer, n) == target) ::unlink(link.constData());
}

bool installSignals()
{
    if (::pipe(g_signalPipe) != 0) return false;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    SimSettings settings;
    if (const QString error = parseArguments(args, settings); !error.isEmpty()) {
        std::fprintf(stderr, "zudezir-printer-sim: %s\nTry --help.\n", qPrintable(error));
        return 2;
    }
    if (settings.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
#ifdef __linux__
    // Every wait is a byte's wire time; the default slack of 50 us would
    // add to each one.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    if (!installSignals()) {
        std::perror("zudezir-printer-sim: signals");
        return 1;
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("zudezir-printer-sim: pseudo-terminal");
        return 1;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const char *name = ::ptsname(master);
    const QByteArray slavePath = name ? QByteArray(name) : QByteArray();
    // Our own descriptor on the slave keeps the line up while the program
    // closes and reopens its port, and lets us read the settings it makes.
    const int slave =
        slavePath.isEmpty() ? -1 : ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        std::perror("zudezir-printer-sim: slave");
        return 1;
    }
    setUpSlave(slave, settings.model.bios ? BiosBaud : settings.model.speed);

    const QByteArray linkPath = settings.linkPath.toLocal8Bit();
    if (!linkPath.isEmpty() && !makeLink(linkPath, slavePath)) return 1;

    Simulator sim(settings, master, slave);
    int status = 0;
    if (!sim.openLog()) {
        std::perror("zudezir-printer-sim: log");
        status = 1;
    } else if (!sim.openTap()) {
        std::perror("zudezir-printer-sim: tap");
        status = 1;
    } else {
        std::printf("%s\n", slavePath.constData());
        std::fflush(stdout);
        status = sim.run() ? 0 : 1;
    }

    sim.closeLog();
    if (!linkPath.isEmpty()) removeLink(linkPath, slavePath);
    ::close(slave);
    ::close(master);
    return status;
}
