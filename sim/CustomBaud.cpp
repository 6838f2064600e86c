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

} // namespace zudezir::sim
