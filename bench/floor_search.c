/* The automatic search over silent ports, reduced to what cannot be left
 * out: the same opens, writes, closes and waits in the same order, with
 * plain system calls. Each pause sleeps its full length; each input wait is
 * 31 waits of 10 ms that end early on input. No event loop, no timers
 * object, no lock files, no line settings kept or put back.
 *
 * It gives the benchmark a floor for the search time: how long this
 * machine takes to wait 8.26 s in 241 pieces and open a port 66 times,
 * measured in the same run as zudezir-cli.
 *
 * Usage: floor_search DEVICE... (the six ports, in order)
 * Prints "seconds=S" and exits 0 when no port answered.
 */
#define _DEFAULT_SOURCE /* cfmakeraw */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* The search's nine speeds; termios has no 28800, so 19200 stands in for
 * it (a pty keeps no speed anyway). */
static const speed_t speeds[] = {B115200, B57600, B38400, B19200, B19200,
                                 B9600,   B4800,  B2400,  B1200};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static int open_port(const char *device, speed_t speed)
{
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "floor_search: %s: %s\n", device, strerror(errno));
        exit(1);
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
    }
    tcflush(fd, TCIFLUSH);
    return fd;
}

static void put(int fd, const char *bytes, size_t n)
{
    if (write(fd, bytes, n) != (ssize_t)n) {
        fprintf(stderr, "floor_search: write: %s\n", strerror(errno));
        exit(1);
    }
}

static int waiting(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: floor_search DEVICE...\n");
        return 2;
    }
    const int ports = argc - 1;
    const double start = now();

    for (int p = 0; p < ports; ++p) {
        int fd = open_port(argv[1 + p], B57600);
        put(fd, "\0", 1);
        close(fd);
    }
    pause_ms(1000);

    for (int p = 0; p < ports; ++p) {
        int fd = open_port(argv[1 + p], B57600);
        put(fd, "\x18", 1);
        for (int poll_count = 0; poll_count < 31; ++poll_count) {
            struct pollfd w = {fd, POLLIN, 0};
            if (poll(&w, 1, 10) > 0) {
                fprintf(stderr, "floor_search: %s answered\n", argv[1 + p]);
                return 1;
            }
        }
        close(fd);
    }

    for (int p = 0; p < ports; ++p) {
        for (size_t s = 0; s < sizeof speeds / sizeof speeds[0]; ++s) {
            int fd = open_port(argv[1 + p], speeds[s]);
            put(fd, "\x1bv", 2);
            pause_ms(100);
            if (waiting(fd) != 0) {
                fprintf(stderr, "floor_search: %s answered\n", argv[1 + p]);
                return 1;
            }
            close(fd);
        }
    }
    printf("seconds=%.3f\n", now() - start);
    return 0;
}
