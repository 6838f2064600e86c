/*
 * Reads and sets a terminal's speed through the kernel's termios2 ioctls, which carry the rate as
 * a plain number instead of a Bxxx code; where those ioctls are not defined, both report failure.
 */
#include "sim/CustomBaud.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace zudezir::sim {

int customBaud(int fd)
{
#if defined(__linux__) && defined(TCGETS2)
    struct termios2 t
    {
    };
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return static_cast<int>(t.c_ospeed);
#else
    (void)fd;
    return 0;
#endif
}

bool setCustomBaud(int fd, int baud)
{
#if defined(__linux__) && defined(TCSETS2)
    struct termios2 t
    {
    };
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // Clearing the speed bits for output and input (shifted by IBSHIFT) and setting BOTHER makes
    // the kernel take c_ispeed and c_ospeed as the literal rate.
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
#else
    (void)fd;
    (void)baud;
    return false;
#endif
}

} // namespace zudezir::sim
