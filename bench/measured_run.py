"""One program run to its end, measured from outside: its wall time, its own
CPU time and peak resident set (from wait4's rusage), its peak thread count
(sampled from /proc while it runs), and, when asked, the CPU time it used
within a window of its run (its process CPU clock, to the nanosecond, read
at both ends of the window), so that its start-up and shut-down stay out."""
import os
import signal
import subprocess
import threading
import time

SAMPLE_SECONDS = 0.02


class Run:
    def __init__(self, wall, cpu, rss_kb, status, stderr_tail, watch):
        self.wall, self.cpu, self.rss_kb = wall, cpu, rss_kb
        self.status = status  # the exit status, or minus the signal that ended it
        self.stderr_tail = stderr_tail
        self.threads = watch.peak
        self.window = watch.window  # (seconds, CPU seconds) or None

    def failure(self):
        """None for a clean exit, else what ended it."""
        if self.status == 0:
            return None
        if self.status < 0:
            return signal.Signals(-self.status).name
        return "status %d" % self.status


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_cpu_clock(pid):
    """Linux's clock id of another process's CPU time, all its threads,
    those that ended included (MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED))."""
    return ((~pid) << 3) | 2


class Watch:
    """Samples a process on a thread of its own, so that the run's wall time
    does not wait for the samples: its thread count all along, its CPU
    clock at the two ends of `window` (seconds after t0)."""

    def __init__(self, pid, t0, window):
        self.pid, self.t0, self.wanted = pid, t0, window
        self.peak, self.window = 0, None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        ends = []
        while not self.done.is_set():
            self.peak = max(self.peak, threads_of(self.pid))
            now = time.monotonic() - self.t0
            if self.wanted and len(ends) < 2 and now >= self.wanted[len(ends)]:
                try:
                    ends.append((now, time.clock_gettime(process_cpu_clock(self.pid))))
                except OSError:
                    return  # it ended before the window did
                if len(ends) == 2:
                    self.window = (ends[1][0] - ends[0][0], ends[1][1] - ends[0][1])
            self.done.wait(SAMPLE_SECONDS)

    def stop(self):
        self.done.set()
        self.thread.join()


def measured(argv, stderr_path, cwd=None, window=None):
    """Runs argv to its end, its output discarded and its standard error in
    stderr_path; window: (from, to) in seconds after the start."""
    with open(stderr_path, "w") as err:
        t0 = time.monotonic()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, cwd=cwd)
        watch = Watch(p.pid, t0, window)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
        watch.stop()
    with open(stderr_path) as f:
        tail = f.read().strip().splitlines()[-1:]
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss,
               os.waitstatus_to_exitcode(status), tail[0] if tail else "", watch)


def measured_or_exit(argv, stderr_path, cwd=None):
    """measured(), and the benchmark ends when the program fails."""
    run = measured(argv, stderr_path, cwd)
    if run.failure():
        raise SystemExit("%s ended with %s: %s" % (argv[0], run.failure(), run.stderr_tail))
    return run
