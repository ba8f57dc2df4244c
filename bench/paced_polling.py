"""Devices polled once a second, as controllers poll meters: devhost beside
a bare libmodbus loop on one thread and an asyncio pymodbus poller with one
task per device, each device on its own TCP link, for growing numbers of
devices. Per poller and count: CPU per device and cycle, peak threads, peak
resident set, and the seconds a cycle actually took (1.00 keeps the
interval). The seconds come from two runs of different length, so that
start-up and shut-down cancel; the CPU time from a window of whole
intervals within the longer run, away from its start-up and shut-down,
whose cost varies by more than a cycle's. Each figure is the median of
rounds that measure every poller in turn, shown with the rounds' spread."""
import os

from devhost_configs import device, devhost_config
from figures import median, with_spread
from measured_run import measured
from simulators import SimFarm

INTERVAL_MS = 1000
KEPT = 1.05  # seconds per cycle beyond which the interval counts as lost
# One simulator answers every request on one thread and looks at all its
# connections for each: with a thousand on one, a request waits 0.5 ms and a
# loop making its 2,000 reads one after the other misses the second. Spread
# over ten, the busiest simulator stays near 1% of a core.
PORTS_PER_SIM = 100


class Point:
    """One round's figures of one poller at one count, or what ended it."""

    def __init__(self, short, long, cycles, count, sims_before, sims_after):
        ended = short if short.failure() else long
        self.failure, self.reason = ended.failure(), ended.stderr_tail
        if self.failure:
            return
        if long.window is None:
            raise SystemExit("a run of %d cycles ended before its CPU window did" % cycles[1])
        n = cycles[1] - cycles[0]
        self.seconds = (long.wall - short.wall) / n
        window_seconds, window_cpu = long.window
        self.cpu_us = window_cpu * 1e6 / (count * window_seconds / self.seconds)
        self.threads = max(short.threads, long.threads)
        self.rss_mb = long.rss_kb / 1024
        self.sim_share = max((b - a) / long.wall for a, b in zip(sims_before, sims_after))


def pollers(build, here, work, ports, count):
    """(name, argv for N cycles) of each poller, polling `ports`."""
    devices = [device(i + 1, {"tcp": "127.0.0.1:%d" % p}, 2, interval_ms=INTERVAL_MS)
               for i, p in enumerate(ports)]
    cfg = devhost_config(work, "paced%d" % count, devices)
    words = [str(p) for p in ports]
    return [
        ("(b) bare libmodbus loop, one thread",
         lambda n: [os.path.join(build, "bench", "yd_paced_loop"), "127.0.0.1", str(n),
                    str(INTERVAL_MS)] + words),
        ("(c) pymodbus asyncio, a task each",
         lambda n: ["/usr/bin/python3", os.path.join(here, "pymodbus_async_poller.py"),
                    "127.0.0.1", str(n), str(INTERVAL_MS)] + words),
        ("(a) devhost mode 2",
         lambda n: [os.path.join(build, "devhost"), "run", cfg, "--cycles", str(n)]),
    ]


def measure(argv_of, cycles, window, count, farm, err):
    short = measured(argv_of(cycles[0]), err)
    before = farm.cpu_seconds()
    long = measured(argv_of(cycles[1]), err, window=window)
    return Point(short, long, cycles, count, before, farm.cpu_seconds())


def row(name, count, points):
    failed = [p for p in points if p.failure]
    if failed:
        return "%-36s %7d  aborted (%s: %s)" % (name, count, failed[0].failure, failed[0].reason)
    return "%-36s %7d %18s %14s %18s %18s %12s" % (
        name, count, with_spread([p.cpu_us for p in points], "%.0f"),
        with_spread([p.threads for p in points], "%d"),
        with_spread([p.rss_mb for p in points], "%.1f"),
        with_spread([p.seconds for p in points], "%.3f"),
        "%.0f%%" % (100 * max(p.sim_share for p in points)))


def where_interval_is_lost(counts, points_of):
    """The first count at which the poller did not keep the interval, and
    how: None when it kept it throughout."""
    for count in counts:
        points = points_of[count]
        failed = [p for p in points if p.failure]
        if failed:
            return "aborted at %d devices (%s)" % (count, failed[0].failure)
        if median([p.seconds for p in points]) > KEPT:
            return "loses it at %d devices (%.2f s a cycle)" % (
                count, median([p.seconds for p in points]))
    return None


def cpu_ratios(points, anchor):
    """devhost's CPU over an anchor's, round by round."""
    if any(p.failure for p in points + anchor):
        return "-"
    return with_spread([a.cpu_us / b.cpu_us for a, b in zip(points, anchor)], "%.2f")


def run(build, here, work, sim_path, quick):
    # A thousand links fit below descriptor 1024, which the bare loop's
    # libmodbus needs; devhost and pymodbus wait with epoll.
    counts = (1, 10, 100) if quick else (1, 10, 100, 1000)
    # The shorter run makes two cycles, not one: devhost's devices keep
    # the controller's beat, so a first cycle late for its connection
    # shortens the second interval. The window: whole intervals, after
    # start-up (a thousand connections take well under a second) and before
    # the last cycle.
    cycles, window = ((2, 5), (1.5, 3.5)) if quick else ((2, 9), (2.5, 7.5))
    rounds = 1 if quick else 3
    err = os.path.join(work, "paced.err")
    figures = {}
    names = []
    for count in counts:
        farm = SimFarm(sim_path, count, PORTS_PER_SIM)
        polled = pollers(build, here, work, farm.ports(), count)
        names = [name for name, _ in polled]
        for _ in range(rounds):
            for name, argv_of in polled:
                figures.setdefault(name, {}).setdefault(count, []).append(
                    measure(argv_of, cycles, window, count, farm, err))
        farm.stop()

    print("\nPolled every %.0f s, each device on its own TCP link, at most %d links to one "
          "simulator;\nruns of %d and %d cycles, CPU from %.1f s to %.1f s of the longer; "
          "median (lowest-highest) of %d rounds:" %
          (INTERVAL_MS / 1000, PORTS_PER_SIM, cycles[0], cycles[1], window[0], window[1], rounds))
    print("%-36s %7s %18s %14s %18s %18s %12s" % (
        "poller", "devices", "CPU us/dev-cycle", "threads", "RSS MB", "s/cycle",
        "busiest sim"))
    for count in counts:
        for name in names:
            print(row(name, count, figures[name][count]))
    devhost, bare, py = names[2], names[0], names[1]
    for count in counts:
        print("%d devices: devhost's CPU %s of (b)'s, %s of (c)'s" % (
            count, cpu_ratios(figures[devhost][count], figures[bare][count]),
            cpu_ratios(figures[devhost][count], figures[py][count])))
    print("Where one process stops keeping the interval (above %.2f s a cycle):" % KEPT)
    for name in names:
        lost = where_interval_is_lost(counts, figures[name])
        print("    %-36s %s" % (name, lost or "keeps it up to %d devices" % counts[-1]))
