// The line tap: a test-only library preloaded into the program under test
// (LD_PRELOAD) or linked into a test program. It stands in for write() and,
// when ZUDEZIR_LINETAP names a simulator's socket, reports every write to a
// terminal with the terminal's line settings at that moment (LineTap.h).
//
// QSerialPort and the program's own serial layer both write through write();
// the settings are read on the writer's descriptor just before the bytes go,
// so a close that puts back the old settings, or a reopen at another speed,
// cannot be confused with the speed the bytes were written at.
//
// It also stands in for ioctl(), to play a serial driver's part in the
// serial flags (low latency) that a pseudo-terminal does not have
// (ZUDEZIR_LINETAP_DRIVER, LineTap.h); every other request goes through.
#include "sim/LineTap.h"

#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/serial.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace zudezir::sim;
using WriteFn = ssize_t (*)(int, const void *, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);

WriteFn realWrite()
{
    static std::atomic<WriteFn> next{nullptr};
    WriteFn fn = next.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
        if (fn) next.store(fn, std::memory_order_release);
    }
    return fn;
}

ssize_t plainWrite(int fd, const void *buffer, size_t count)
{
    if (const WriteFn fn = realWrite()) return fn(fd, buffer, count);
    return ::syscall(SYS_write, fd, buffer, count);
}

int tapSocket()
{
    static std::atomic<int> socketFd{-1};
    int fd = socketFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int expected = -1;
    if (!socketFd.compare_exchange_strong(expected, fd)) {
        ::close(fd);
        return expected;
    }
    return fd;
}

// Sends the message to every socket named in the variable. A datagram
// socket keeps the messages of one sender in order and blocks the sender
// while the simulator's queue is full: nothing is lost.
void report(const char *paths, const TapMessage &message)
{
    const int fd = tapSocket();
    if (fd < 0) return;
    const char *p = paths;
    while (*p) {
        const char *end = std::strchr(p, ':');
        const size_t length = end ? size_t(end - p) : std::strlen(p);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        if (length > 0 && length < sizeof to.sun_path) {
            std::memcpy(to.sun_path, p, length);
            while (::sendto(fd, &message, sizeof message, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0 &&
                   errno == EINTR) {
            }
        }
        if (!end) break;
        p = end + 1;
    }
}

IoctlFn realIoctl()
{
    static std::atomic<IoctlFn> next{nullptr};
    IoctlFn fn = next.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
        if (fn) next.store(fn, std::memory_order_release);
    }
    return fn;
}

int plainIoctl(int fd, unsigned long request, void *arg)
{
    if (const IoctlFn fn = realIoctl()) return fn(fd, request, arg);
    return int(::syscall(SYS_ioctl, fd, request, arg));
}

enum class StandIn { None, Grant, GrantOn, Ignore, Deny };

StandIn standIn()
{
    const char *how = std::getenv(StandInDriverVariable);
    if (!how) return StandIn::None;
    if (!std::strcmp(how, "grant")) return StandIn::Grant;
    if (!std::strcmp(how, "grant-on")) return StandIn::GrantOn;
    if (!std::strcmp(how, "ignore")) return StandIn::Ignore;
    if (!std::strcmp(how, "deny")) return StandIn::Deny;
    return StandIn::None;
}

// The flags of each pseudo-terminal, as the stand-in driver keeps them.
struct DeviceFlags
{
    std::uint64_t device;
    int flags;
};
std::mutex g_flagsLock;
DeviceFlags g_flags[32];
int g_flagCount = 0;

int &flagsOf(std::uint64_t device, StandIn how)
{
    for (int i = 0; i < g_flagCount; ++i)
        if (g_flags[i].device == device) return g_flags[i].flags;
    const int slot = g_flagCount < int(std::size(g_flags)) ? g_flagCount++ : 0;
    g_flags[slot] = {device, how == StandIn::GrantOn ? int(ASYNC_LOW_LATENCY) : 0};
    return g_flags[slot].flags;
}

// Answers TIOCGSERIAL and TIOCSSERIAL on a pseudo-terminal as the driver
// named in the environment would. False when the system is to answer.
bool standInSerial(int fd, unsigned long request, void *arg, int &rc)
{
    if (request != TIOCGSERIAL && request != TIOCSSERIAL) return false;
    const StandIn how = standIn();
    if (how == StandIn::None || !arg) return false;
    // Only pseudo-terminals (Unix 98 slaves), also once hung up: a real
    // port answers itself.
    const int saved = errno;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 ||
        major(st.st_rdev) > 143) {
        errno = saved;
        return false;
    }
    auto *ss = static_cast<serial_struct *>(arg);
    std::lock_guard<std::mutex> hold(g_flagsLock);
    int &flags = flagsOf(std::uint64_t(st.st_rdev), how);
    if (request == TIOCGSERIAL) {
        *ss = serial_struct{};
        ss->type = PORT_16550A;
        ss->line = int(minor(st.st_rdev));
        ss->flags = flags;
        ss->xmit_fifo_size = 16;
        ss->baud_base = 115200;
        rc = 0;
        return true;
    }
    const int asked = ss->flags;
    if (how == StandIn::Deny) {
        errno = EPERM;
        rc = -1;
    } else {
        if (how != StandIn::Ignore) flags = asked;
        rc = 0;
    }
    if (const char *paths = std::getenv(LineTapVariable); paths && *paths) {
        TapMessage message;
        message.kind = TapKind::SerialFlags;
        message.pid = static_cast<std::int32_t>(::getpid());
        message.count = static_cast<std::uint32_t>(asked);
        message.device = static_cast<std::uint64_t>(st.st_rdev);
        message.serialFlags = static_cast<std::uint32_t>(flags);
        struct termios2 line = {};
        if (plainIoctl(fd, TCGETS2, &line) == 0) {
            message.cflag = line.c_cflag;
            message.iflag = line.c_iflag;
            message.ospeed = line.c_ospeed;
        }
        const int keep = errno;
        report(paths, message);
        errno = keep;
    }
    return true;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    int rc = 0;
    if (standInSerial(fd, request, arg, rc)) return rc;
    return plainIoctl(fd, request, arg);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    const char *paths = count > 0 ? std::getenv(LineTapVariable) : nullptr;
    if (!paths || !*paths) return plainWrite(fd, buffer, count);
    const int saved = errno;
    struct stat st = {};
    struct termios2 line = {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || plainIoctl(fd, TCGETS2, &line) != 0) {
        errno = saved;
        return plainWrite(fd, buffer, count);
    }
    TapMessage message;
    message.pid = static_cast<std::int32_t>(::getpid());
    message.count = static_cast<std::uint32_t>(count);
    message.device = static_cast<std::uint64_t>(st.st_rdev);
    message.cflag = line.c_cflag;
    message.iflag = line.c_iflag;
    message.ospeed = line.c_ospeed;
    report(paths, message);

    errno = saved;
    const ssize_t written = plainWrite(fd, buffer, count);
    const int writeErrno = errno;
    message.kind = TapKind::Written;
    message.count = written > 0 ? static_cast<std::uint32_t>(written) : 0;
    report(paths, message);
    errno = writeErrno;
    return written;
}
