/* The least a program can do to write a .p32 file into the simulated
 * printer's BIOS monitor: "M", the access sequence, then each 13-byte record
 * in one write and a blocking wait for its one-byte answer. No event loop,
 * no timers, no retries, no checks beyond the answers themselves.
 *
 * It gives the benchmark a floor: the record loop that this machine, its
 * pseudo-terminals and the simulator allow at best while the program sleeps
 * between answers, measured in the same run as zudezir-cli.
 *
 * Usage: floor_client DEVICE FILE.p32 [--low-latency]
 * With --low-latency it first asks the driver for low latency, as
 * zudezir-cli does on every open (a refusal is ignored), so that both meet
 * a USB adapter on the same terms.
 * Prints "records=N seconds=S" on success.
 */
#define _DEFAULT_SOURCE /* cfmakeraw */
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define RECORD 13

static const unsigned char access_bytes[RECORD] = {94,  145, 39, 196, 11,  232, 115,
                                                   58,  214, 24, 175, 98, 157};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void die(const char *what)
{
    fprintf(stderr, "floor_client: %s: %s\n", what, errno ? strerror(errno) : "unexpected");
    exit(1);
}

static void put(int fd, const unsigned char *bytes, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            die("write");
        }
        bytes += done;
        n -= (size_t)done;
    }
}

/* Sleeps until one byte can be read, up to a second; -1 on silence. */
static int answer(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, 1000);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return -1;
        unsigned char b;
        ssize_t n = read(fd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1;
    }
}

int main(int argc, char **argv)
{
    const int low_latency = argc == 4 && strcmp(argv[3], "--low-latency") == 0;
    if (argc != 3 && !low_latency) {
        fprintf(stderr, "usage: floor_client DEVICE FILE.p32 [--low-latency]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) die(argv[1]);
    struct termios t;
    if (tcgetattr(fd, &t) != 0) die("tcgetattr");
    cfmakeraw(&t);
    cfsetispeed(&t, B57600);
    cfsetospeed(&t, B57600);
    t.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &t) != 0) die("tcsetattr");
    struct serial_struct ss;
    if (low_latency && ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &ss);
    }

    FILE *file = fopen(argv[2], "rb");
    if (!file) die(argv[2]);

    errno = 0;
    put(fd, (const unsigned char *)"M", 1);
    if (answer(fd) != 'M') die("no echo of M");
    put(fd, access_bytes, RECORD);
    if (answer(fd) != 3) die("access refused");

    unsigned char record[RECORD];
    long records = 0;
    const double start = now();
    while (fread(record, 1, RECORD, file) == RECORD) {
        put(fd, record, RECORD);
        int reply = answer(fd);
        ++records;
        if (reply == 254) break;
        if (reply != 0) {
            fprintf(stderr, "floor_client: record %ld answered %d\n", records, reply);
            return 1;
        }
    }
    const double seconds = now() - start;
    printf("records=%ld seconds=%.3f\n", records, seconds);
    fclose(file);
    close(fd);
    return 0;
}
