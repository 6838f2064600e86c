#!/usr/bin/env python3
"""Benchmarks of zudezir-cli against the line, an idle processor and md5sum.

Run through bench/run, which builds the programs first. Each figure is
printed on standard output as one line: name, value, goal, pass or miss.
The raw measurements go to standard error.

The transfer and the search are held to the floor measured in the same run
(a minimal C program doing the same work), because the absolute goals lie
at or below what some machines allow any program: the transfer within 3 %
of the minimal client, the search within 0.015 of the bare waits. Their
absolute figures are still printed with their absolute goals, marked as not
counted. Without a floor (--no-floor) the absolute goals count instead.

Exit status 0 when every counted figure meets its goal, 1 when one misses,
2 when a benchmark could not run at all.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

BAUD = 57600
BITS_PER_BYTE = 10  # start, eight data bits, stop
RECORD = 13
REPLY = 1
# The search's own waiting: the pause after the wake-up, one input wait of
# 31 polls of 10 ms per port, and one 100 ms pause per port and speed.
PORTS = 6
SPEEDS = 9
SEARCH_NOMINAL_S = 1.0 + PORTS * 0.310 + PORTS * SPEEDS * 0.100

GOAL_TRANSFER = 1.05
GOAL_CPU = 0.05
GOAL_SEARCH = 1.03
# Against the floor of the same run: the program's record loop over the
# minimal client's, and the program's search figure minus the bare waits'
# (0.015 of the 8.26 s nominal waiting is about 124 ms).
GOAL_TRANSFER_OVER_FLOOR = 1.03
GOAL_SEARCH_ABOVE_FLOOR = 0.015
# Through a USB adapter with a 16 ms latency timer (the simulator's model of
# an FTDI chip): the program, which asks the driver for low latency, within
# 5 % of the floor client making the same request, in the same run.
ADAPTER_LATENCY_MS = 16
GOAL_ADAPTER_OVER_FLOOR = 1.05
GOAL_VERIFY = 1.0
# The station: four printers at once within 1.10 of the slowest of them
# alone, and no more processor time per printer than one update alone.
GOAL_STATION_WALL = 1.10
GOAL_STATION_CPU = 1.0
STATION_PRINTERS = 4
GOAL_MEMORY_KIB = 2048

BIG_SIZE = 64 * 1024 * 1024
SMALL_SIZE = 64 * 1024


def note(*args):
    print("#", *args, file=sys.stderr, flush=True)


class BenchError(Exception):
    pass


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "nproc=%d cpu=%s kernel=%s load=%s" % (
        os.cpu_count() or 0,
        model,
        os.uname().release,
        " ".join("%.2f" % x for x in os.getloadavg()),
    )


def run_measured(argv, env=None, stdout=subprocess.PIPE, timeout=None):
    """Runs argv; returns (exit status, stdout text, wall s, user+system s)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.PIPE, text=True)
    out_chunks = []
    err_chunks = []

    def drain(stream, chunks):
        for line in stream:
            chunks.append(line)

    readers = []
    if proc.stdout is not None:
        readers.append(threading.Thread(target=drain, args=(proc.stdout, out_chunks)))
    readers.append(threading.Thread(target=drain, args=(proc.stderr, err_chunks)))
    for r in readers:
        r.start()
    # A blocking wait: the benchmark itself must not wake the machine every
    # few milliseconds while it measures how well the program sleeps.
    watchdog = None
    if timeout is not None:
        watchdog = threading.Timer(timeout, proc.kill)
        watchdog.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if watchdog is not None:
        watchdog.cancel()
    for r in readers:
        r.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return (
        proc.returncode,
        "".join(out_chunks),
        "".join(err_chunks),
        wall,
        usage.ru_utime + usage.ru_stime,
    )


def peak_kib(argv):
    """Peak resident memory of argv in KiB, by /usr/bin/time -f %M."""
    fd, path = tempfile.mkstemp(prefix="zudezir-time-")
    os.close(fd)
    try:
        rc = subprocess.run(
            ["/usr/bin/time", "-f", "%M", "-o", path] + argv,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        ).returncode
        if rc != 0:
            raise BenchError("%s failed with status %d" % (" ".join(argv), rc))
        with open(path) as f:
            return int(f.read().split()[-1])
    finally:
        os.unlink(path)


class Simulator:
    """zudezir-printer-sim on a pseudo-terminal, reached through a link."""

    def __init__(self, binary, link, options):
        self.link = link
        self.proc = subprocess.Popen(
            [binary] + options + ["--link", link],
            stdout=subprocess.PIPE,
            text=True,
        )
        # The simulator names its device once it serves it.
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        if not ready or not self.proc.stdout.readline().strip():
            self.stop()
            raise BenchError("the printer simulator did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class SilentPorts:
    """Pseudo-terminals that take every byte and never answer."""

    def __init__(self, count, folder):
        self.masters = []
        self.slaves = []
        self.links = []
        for i in range(count):
            master, slave = os.openpty()
            tty.setraw(slave)
            os.set_blocking(master, False)
            link = os.path.join(folder, "silent%d" % (i + 1))
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(os.ttyname(slave), link)
            self.masters.append(master)
            # Held open, so the line stays up while the program closes and
            # reopens its port.
            self.slaves.append(slave)
            self.links.append(link)
        self.stopping = False
        self.wake_r, self.wake_w = os.pipe()
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        while not self.stopping:
            ready, _, _ = select.select(self.masters + [self.wake_r], [], [])
            for fd in ready:
                try:
                    os.read(fd, 4096)
                except OSError:
                    pass

    def close(self):
        self.stopping = True
        os.write(self.wake_w, b"x")
        self.thread.join()
        for fd in self.masters + self.slaves + [self.wake_r, self.wake_w]:
            os.close(fd)
        for link in self.links:
            os.unlink(link)


def summary_value(text, key):
    for word in text.split():
        if word.startswith(key + "="):
            return word.split("=", 1)[1]
    raise BenchError("no %s= in the output:\n%s" % (key, text))


def bench_flash(bins, work, records, runs):
    """Transfer efficiency and processor share of one flash, median of runs."""
    firmware = os.path.join(work, "flash.p32")
    subprocess.run(
        [bins["mkfw"], "--random", str(records), "-o", firmware],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    line_s = records * (RECORD + REPLY) * BITS_PER_BYTE / BAUD
    link = os.path.join(work, "printer")
    sim_options = ["--pace", "--bios", "--finish-after", str(records)]
    ratios, shares, floors = [], [], []
    for i in range(runs):
        if "floor_client" in bins:
            loop_s, wall, cpu = flash_once(
                bins, link, sim_options, [bins["floor_client"], link, firmware], None, records,
                "the floor client",
            )
            floors.append(loop_s / line_s)
            note("floor client: records=%d loop=%.3fs wall=%.3fs cpu=%.3fs"
                 % (records, loop_s, wall, cpu))
        loop_s, wall, cpu = flash_once(
            bins, link, sim_options, [bins["cli"], "flash", firmware],
            dict(os.environ, ZUDEZIR_PORTS=link), records, "flash",
        )
        ratios.append(loop_s / line_s)
        shares.append(cpu / wall)
        note(
            "flash run %d: records=%d loop=%.3fs line=%.3fs wall=%.3fs cpu=%.3fs"
            % (i + 1, records, loop_s, line_s, wall, cpu)
        )
    floor = statistics.median(floors) if floors else None
    return statistics.median(ratios), statistics.median(shares), floor


def flash_once(bins, link, sim_options, argv, env, records, who):
    """One flash by argv into a fresh simulator served at link; returns the
    record loop the flashing program reports (seconds=), its wall time and
    its processor time."""
    sim = Simulator(bins["sim"], link, sim_options)
    try:
        rc, out, err, wall, cpu = run_measured(argv, env=env, timeout=records * 0.02 + 60)
    finally:
        sim.stop()
    if rc != 0:
        raise BenchError("%s ended with status %d:\n%s%s" % (who, rc, out, err))
    got = int(summary_value(out, "records"))
    if got != records:
        raise BenchError("%s took %d records of %d" % (who, got, records))
    return float(summary_value(out, "seconds")), wall, cpu


def bench_adapter(bins, work, records, runs):
    """The transfer through a 16 ms adapter: the program, the floor client
    making the same request for low latency, and the program whose request
    the driver refuses. The line tap, preloaded into both flashing programs,
    plays the driver that grants or refuses the request on the
    pseudo-terminal and tells the simulator (sim/LineTap.h). Returns the
    medians of record loop over line time: program, floor, refused."""
    firmware = os.path.join(work, "adapter.p32")
    subprocess.run(
        [bins["mkfw"], "--random", str(records), "-o", firmware],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    line_s = records * (RECORD + REPLY) * BITS_PER_BYTE / BAUD
    link = os.path.join(work, "adapter-printer")
    tap = os.path.join(work, "adapter-tap")
    sim_options = ["--pace", "--bios", "--finish-after", str(records),
                   "--adapter-latency", str(ADAPTER_LATENCY_MS), "--tap", tap]

    def env(driver):
        e = dict(os.environ, LD_PRELOAD=bins["linetap"], ZUDEZIR_LINETAP=tap,
                 ZUDEZIR_PORTS=link)
        if driver:
            e["ZUDEZIR_LINETAP_DRIVER"] = driver
        else:
            e.pop("ZUDEZIR_LINETAP_DRIVER", None)
        return e

    programs, floors = [], []
    for i in range(runs):
        if "floor_client" in bins:
            loop_s, wall, cpu = flash_once(
                bins, link, sim_options,
                [bins["floor_client"], link, firmware, "--low-latency"], env("grant"), records,
                "the floor client through the adapter",
            )
            floors.append(loop_s / line_s)
            note("adapter floor client run %d: records=%d loop=%.3fs wall=%.3fs"
                 % (i + 1, records, loop_s, wall))
        loop_s, wall, cpu = flash_once(
            bins, link, sim_options, [bins["cli"], "flash", firmware], env("grant"), records,
            "flash through the adapter",
        )
        programs.append(loop_s / line_s)
        note("adapter flash run %d: records=%d loop=%.3fs line=%.3fs wall=%.3fs"
             % (i + 1, records, loop_s, line_s, wall))
    # Refused (the pseudo-terminal's own answer): every acknowledgement
    # waits for the adapter's timer. One run: it is slow and only printed.
    loop_s, wall, cpu = flash_once(
        bins, link, sim_options, [bins["cli"], "flash", firmware], env(None), records,
        "flash through the adapter, low latency refused",
    )
    note("adapter flash, refused: records=%d loop=%.3fs wall=%.3fs" % (records, loop_s, wall))
    floor = statistics.median(floors) if floors else None
    return statistics.median(programs), floor, loop_s / line_s


def bench_station(bins, work, records):
    """Four printers at 57600 updated at once by flash --all, against the
    same four one after the other and against the slowest of them alone,
    all in one run. Returns (at once / slowest alone, processor per printer
    at once / processor of one alone, and the raw seconds)."""
    firmware = os.path.join(work, "station.p32")
    subprocess.run(
        [bins["mkfw"], "--random", str(records), "-o", firmware],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    links = [os.path.join(work, "bench%d" % (i + 1)) for i in range(STATION_PRINTERS)]
    sim_options = ["--pace", "--speed", "57600", "--finish-after", str(records)]
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
    timeout = records * 0.02 + 120

    # One after the other: each a flash of its port alone (the search of
    # that port, then the update).
    alone_walls, alone_cpus = [], []
    for link in links:
        sim = Simulator(bins["sim"], link, sim_options)
        try:
            rc, out, err, wall, cpu = run_measured(
                [bins["cli"], "flash", firmware, "--port", link], env=env, timeout=timeout)
        finally:
            sim.stop()
        if rc != 0:
            raise BenchError("flash alone ended with status %d:\n%s%s" % (rc, out, err))
        alone_walls.append(wall)
        alone_cpus.append(cpu)
        note("station: %s alone wall=%.3fs cpu=%.3fs" % (os.path.basename(link), wall, cpu))

    # At once: the same four printers, fresh, under one flash --all. The
    # processor time is the supervisor's with its children's (wait4 counts
    # the children it has waited for).
    sims = [Simulator(bins["sim"], link, sim_options) for link in links]
    try:
        rc, out, err, wall, cpu = run_measured(
            [bins["cli"], "flash", firmware, "--all", "--ports", ",".join(links)],
            env=env, timeout=timeout)
    finally:
        for sim in sims:
            sim.stop()
    if rc != 0:
        raise BenchError("flash --all ended with status %d:\n%s%s" % (rc, out, err))
    if "%d finished" % STATION_PRINTERS not in out:
        raise BenchError("flash --all did not finish every printer:\n%s" % out)
    sequential = sum(alone_walls)
    slowest = max(alone_walls)
    note("station: at once wall=%.3fs cpu=%.3fs; one after the other %.3fs; slowest alone %.3fs"
         % (wall, cpu, sequential, slowest))
    per_printer = cpu / STATION_PRINTERS
    return wall / slowest, per_printer / statistics.median(alone_cpus), wall, sequential, slowest


def bench_search(bins, work, runs):
    """Wall time and processor share of the automatic search over six
    silent ports, median of runs."""
    ports = SilentPorts(PORTS, work)
    walls, shares, floors = [], [], []
    try:
        env = dict(os.environ, ZUDEZIR_PORTS=",".join(ports.links))
        for i in range(runs):
            if "floor_search" in bins:
                rc, out, err, wall, cpu = run_measured(
                    [bins["floor_search"]] + ports.links, timeout=60
                )
                if rc != 0:
                    raise BenchError(
                        "the floor search ended with status %d:\n%s%s" % (rc, out, err)
                    )
                floors.append(wall)
                note("floor search run %d: wall=%.3fs cpu=%.3fs" % (i + 1, wall, cpu))
            rc, out, err, wall, cpu = run_measured(
                [bins["cli"], "detect"], env=env, timeout=60
            )
            if rc != 2 or "No printer found" not in out:
                raise BenchError(
                    "the search over silent ports ended with status %d:\n%s%s" % (rc, out, err)
                )
            walls.append(wall)
            shares.append(cpu / wall)
            note("search run %d: wall=%.3fs cpu=%.3fs" % (i + 1, wall, cpu))
    finally:
        ports.close()
    floor = statistics.median(floors) / SEARCH_NOMINAL_S if floors else None
    return statistics.median(walls) / SEARCH_NOMINAL_S, statistics.median(shares), floor


def make_sized(bins, path, size):
    """A valid .p32 file of exactly size bytes: whole records, and a tail
    shorter than a record, which is never checked."""
    records, tail = divmod(size, RECORD)
    subprocess.run(
        [bins["mkfw"], "--random", str(records), "--trailing", str(tail), "-o", path],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    if os.path.getsize(path) != size:
        raise BenchError("%s is not %d bytes" % (path, size))
    return records


def bench_verify(bins, work, runs):
    """zudezir-cli verify against md5sum on the same 64 MiB file, in the
    page cache, interleaved; ratio of the medians. Then peak memory on the
    64 MiB file against a 64 KiB file."""
    big = os.path.join(work, "big.p32")
    small = os.path.join(work, "small.p32")
    big_records = make_sized(bins, big, BIG_SIZE)
    make_sized(bins, small, SMALL_SIZE)
    verify = [bins["cli"], "verify", big]
    md5 = [bins["md5sum"], big]

    def timed(argv):
        start = time.monotonic()
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wall = time.monotonic() - start
        if done.returncode != 0:
            raise BenchError("%s failed:\n%s%s" % (" ".join(argv), done.stdout, done.stderr))
        return wall, done.stdout

    # Warm-up: both read the whole file once, so it is in the page cache.
    _, said = timed(verify)
    if "OK: %d records" % big_records not in said:
        raise BenchError("verify did not accept the file: %s" % said)
    timed(md5)
    verify_s, md5_s = [], []
    for _ in range(runs):
        verify_s.append(timed(verify)[0])
        md5_s.append(timed(md5)[0])
    note("verify: " + " ".join("%.3f" % t for t in verify_s))
    note("md5sum: " + " ".join("%.3f" % t for t in md5_s))
    speed = statistics.median(verify_s) / statistics.median(md5_s)

    big_kib = statistics.median(peak_kib(verify) for _ in range(3))
    small_kib = statistics.median(peak_kib([bins["cli"], "verify", small]) for _ in range(3))
    note("verify peak memory: 64 MiB file %d KiB, 64 KiB file %d KiB" % (big_kib, small_kib))
    return speed, big_kib - small_kib


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder with the built programs")
    parser.add_argument("--records", type=int, default=20000, help="records per flash")
    parser.add_argument("--flash-runs", type=int, default=3)
    parser.add_argument("--search-runs", type=int, default=5)
    parser.add_argument("--verify-runs", type=int, default=7)
    parser.add_argument("--adapter-records", type=int, default=2000,
                        help="records per flash through the 16 ms adapter")
    parser.add_argument("--adapter-runs", type=int, default=5)
    parser.add_argument("--station-records", type=int, default=2000,
                        help="records per printer of the station benchmark")
    parser.add_argument(
        "--only",
        default="flash,adapter,search,verify,station",
        help="comma-separated benchmarks to run: flash, adapter, search, verify, station",
    )
    parser.add_argument("--sim", help="printer simulator to use instead of the one in --bin")
    parser.add_argument(
        "--no-floor",
        action="store_true",
        help="skip the floor runs (floor_client, floor_search from --bin); the transfer "
        "and the search then count against their absolute goals",
    )
    args = parser.parse_args()
    only = set(args.only.split(","))

    bins = {
        "cli": os.path.join(args.bin, "zudezir-cli"),
        "mkfw": os.path.join(args.bin, "zudezir-mkfw"),
        "sim": args.sim or os.path.join(args.bin, "zudezir-printer-sim"),
        "md5sum": shutil.which("md5sum") or "md5sum",
        "linetap": os.path.join(args.bin, "libzudezir-linetap.so"),
    }
    # The floors: the least any program can do on this machine for the same
    # flash and the same search, run alternately with zudezir-cli.
    for floor in ("floor_client", "floor_search"):
        path = os.path.join(args.bin, floor)
        if not args.no_floor and os.access(path, os.X_OK):
            bins[floor] = path
    note(machine())
    results = []
    work = tempfile.mkdtemp(prefix="zudezir-bench-")
    try:
        if "flash" in only:
            transfer, flash_cpu, floor = bench_flash(bins, work, args.records, args.flash_runs)
            results.append(Figure("transfer efficiency (record loop / line time)", transfer,
                                  "<= %.2f" % GOAL_TRANSFER, transfer <= GOAL_TRANSFER,
                                  counts=floor is None))
            if floor is not None:
                over = transfer / floor
                results.append(Figure("  floor: minimal client, same simulator", floor))
                results.append(Figure("  transfer against floor (program / floor)", over,
                                      "<= %.2f" % GOAL_TRANSFER_OVER_FLOOR,
                                      over <= GOAL_TRANSFER_OVER_FLOOR))
            results.append(Figure("processor while flashing (cpu / wall)", flash_cpu,
                                  "<= %.2f" % GOAL_CPU, flash_cpu <= GOAL_CPU))
        if "adapter" in only:
            if not os.path.exists(bins["linetap"]):
                raise BenchError("%s is not built" % bins["linetap"])
            program, floor, refused = bench_adapter(bins, work, args.adapter_records,
                                                    args.adapter_runs)
            name = "%d ms adapter, low latency (loop / line time)" % ADAPTER_LATENCY_MS
            if floor is None:
                results.append(Figure(name, program))
            else:
                results.append(Figure(name, program, show=True))
                results.append(Figure("  floor: minimal client, same request", floor))
                over = program / floor
                results.append(Figure("  adapter transfer against floor", over,
                                      "<= %.2f" % GOAL_ADAPTER_OVER_FLOOR,
                                      over <= GOAL_ADAPTER_OVER_FLOOR))
            results.append(Figure("  the same, low latency refused", refused, show=True))
        if "search" in only:
            search, search_cpu, floor = bench_search(bins, work, args.search_runs)
            results.append(Figure("processor while searching (cpu / wall)", search_cpu,
                                  "<= %.2f" % GOAL_CPU, search_cpu <= GOAL_CPU))
            results.append(Figure("search time (wall / %.2f s)" % SEARCH_NOMINAL_S, search,
                                  "<= %.2f" % GOAL_SEARCH, search <= GOAL_SEARCH,
                                  counts=floor is None))
            if floor is not None:
                above = search - floor
                results.append(Figure("  floor: bare waits and opens, same ports", floor))
                results.append(Figure("  search above floor (program - floor)", above,
                                      "<= %.3f" % GOAL_SEARCH_ABOVE_FLOOR,
                                      above <= GOAL_SEARCH_ABOVE_FLOOR))
        if "verify" in only:
            speed, memory = bench_verify(bins, work, args.verify_runs)
            results.append(Figure("verification speed (verify / md5sum)", speed,
                                  "<= %.2f" % GOAL_VERIFY, speed <= GOAL_VERIFY))
            results.append(Figure("verification memory (64 MiB - 64 KiB, KiB)", memory,
                                  "within %d" % GOAL_MEMORY_KIB, abs(memory) <= GOAL_MEMORY_KIB))
        if "station" in only:
            ratio, cpu_ratio, at_once, sequential, slowest = bench_station(
                bins, work, args.station_records)
            results.append(Figure("station: four at once / slowest alone", ratio,
                                  "<= %.2f" % GOAL_STATION_WALL, ratio <= GOAL_STATION_WALL))
            results.append(Figure("  four at once (s)", at_once, show=True))
            results.append(Figure("  four one after the other (s)", sequential, show=True))
            results.append(Figure("  slowest alone (s)", slowest, show=True))
            results.append(Figure("station: processor per printer / one alone", cpu_ratio,
                                  "<= %.2f" % GOAL_STATION_CPU, cpu_ratio <= GOAL_STATION_CPU))
    except (BenchError, subprocess.CalledProcessError, OSError) as e:
        for figure in results:
            print_result(figure)
        print("benchmark failed: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    note(machine())
    for figure in results:
        print_result(figure)
    return 0 if all(f.ok for f in results if f.counts) else 1


class Figure:
    """One printed line. A floor has no goal (ok None) and is shown for
    comparison; an absolute figure that its floor replaces as the goal is
    shown with its goal but does not count towards the exit status."""

    def __init__(self, name, value, goal="", ok=None, counts=True, show=False):
        self.show = show  # a measurement printed beside the others, no goal
        self.name = name
        self.value = value
        self.goal = goal
        self.ok = ok
        self.counts = counts and ok is not None


def print_result(figure):
    value = figure.value
    text = "%d" % value if isinstance(value, int) else "%.3f" % value
    if figure.ok is None:
        what = "(measured, no goal)" if figure.show else "(this machine's floor)"
        print("%-48s %8s  %s" % (figure.name, text, what), flush=True)
        return
    verdict = "pass" if figure.ok else "miss"
    if not figure.counts:
        verdict += " (absolute, not counted)"
    print("%-48s %8s  goal %-10s %s" % (figure.name, text, figure.goal, verdict), flush=True)


if __name__ == "__main__":
    sys.exit(main())
