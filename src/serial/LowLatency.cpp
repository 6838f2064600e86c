#include "serial/LowLatency.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace zudezir::serial {

#ifdef Q_OS_LINUX

namespace {

int serialIoctl(int fd, unsigned long request, serial_struct *ss)
{
    int rc;
    do {
        rc = ::ioctl(fd, request, ss);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

LowLatency requestLowLatency(int fd)
{
    LowLatency result;
    serial_struct ss{};
    if (serialIoctl(fd, TIOCGSERIAL, &ss) != 0) {
        result.why = QStringLiteral("the driver has no such setting");
        return result;
    }
    if (ss.flags & ASYNC_LOW_LATENCY) {
        // Someone (setserial, a udev rule) set it already: it stays.
        result.answer = LowLatency::Answer::Granted;
        return result;
    }
    ss.flags |= ASYNC_LOW_LATENCY;
    if (serialIoctl(fd, TIOCSSERIAL, &ss) != 0) {
        result.why = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    // A driver may take the call and keep its old flags: only what it
    // reports afterwards counts.
    serial_struct now{};
    if (serialIoctl(fd, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY)) {
        result.answer = LowLatency::Answer::Granted;
        result.changed = true;
    } else {
        result.why = QStringLiteral("the driver ignored it");
    }
    return result;
}

bool restoreLowLatency(int fd, const LowLatency &request)
{
    if (!request.changed) return true;
    serial_struct ss{};
    if (serialIoctl(fd, TIOCGSERIAL, &ss) != 0) return false;
    if (!(ss.flags & ASYNC_LOW_LATENCY)) return true;
    // Only the flag this program set: anything else changed meanwhile is
    // someone else's.
    ss.flags &= ~ASYNC_LOW_LATENCY;
    return serialIoctl(fd, TIOCSSERIAL, &ss) == 0;
}

#else

LowLatency requestLowLatency(int)
{
    return {LowLatency::Answer::Refused, QStringLiteral("not on this system"), false};
}

bool restoreLowLatency(int, const LowLatency &)
{
    return true;
}

#endif

} // namespace zudezir::serial
