// The line tap: a test-only library preloaded into the program under test
// (LD_PRELOAD) or linked into a test program. It stands in for write() and,
// when ZUDEZIR_LINETAP names a simulator's socket, reports every write to a
// terminal with the terminal's line settings at that moment (LineTap.h).
//
// QSerialPort and the program's own serial layer both write through write();
// the settings are read on the writer's descriptor just before the bytes go,
// so a close that puts back the old settings, or a reopen at another speed,
// cannot be confused with the speed the bytes were written at.
#include "sim/LineTap.h"

#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace zudezir::sim;
using WriteFn = ssize_t (*)(int, const void *, size_t);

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

} // namespace

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    const char *paths = count > 0 ? std::getenv(LineTapVariable) : nullptr;
    if (!paths || !*paths) return plainWrite(fd, buffer, count);
    const int saved = errno;
    struct stat st = {};
    struct termios2 line = {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::ioctl(fd, TCGETS2, &line) != 0) {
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
