"""End-to-end benchmark, one process tree: the same simulated meter polled
over TCP on loopback by (a) devhost with yd2010.so, (b) a bare libmodbus loop
doing the same two reads, (c) a pymodbus poller doing the two reads and the
conversion to JSON; then devhost at 9600 baud against its wire time, and
devhost with many devices.
    e2e_bench.py BUILD_DIR [--quick]"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv
HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(BUILD, "sim", "yd2010-sim")
DEVHOST = os.path.join(BUILD, "devhost")
BARE = os.path.join(BUILD, "bench", "yd_bare_loop")
WORK = tempfile.mkdtemp(prefix="yd2010-bench-")
CYCLES = 300 if QUICK else 10000
MEASUREMENTS = [
    "A相电压", "CA线电压", "A相电流", "A相有功功率", "A相功率因数", "A相无功功率", "A相视在功率",
    "B相电压", "AB线电压", "B相电流", "B相有功功率", "B相功率因数", "B相无功功率", "B相视在功率",
    "C相电压", "BC线电压", "C相电流", "C相有功功率", "C相功率因数", "C相无功功率", "C相视在功率",
    "零序电流", "三相平均相电压", "三相平均相电流", "频率", "总有功功率", "总功率因数",
    "总无功功率", "总视在功率", "正向有功电能", "反向有功电能", "正向无功电能", "反向无功电能"]


class Sim:
    def __init__(self, *args):
        self.p = subprocess.Popen([SIM, "--no-noise", *args], stdout=subprocess.PIPE, text=True)
        self.lines = []
        first = self.p.stdout.readline().split()
        self.lines.append(first)
        if first[0] == "tcp":
            want = int(args[args.index("--tcp-ports") + 1]) if "--tcp-ports" in args else 1
            while len(self.lines) < want:
                self.lines.append(self.p.stdout.readline().split())

    def ports(self):
        return [int(l[1].rsplit(":", 1)[1]) for l in self.lines]

    def pty(self):
        return self.lines[0][1]

    def stop(self):
        self.p.terminate()
        self.p.wait()


def measured(argv):
    """Runs argv to its end; its own wall time, CPU time and peak RSS (KB)."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("%s ended with status %d" % (argv[0], p.returncode))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def devhost_config(name, devices, history=False):
    config = {"plugin_log": os.path.join(WORK, name + "-plugin.log"), "devices": devices}
    if history:
        config["history"] = os.path.join(WORK, name + ".db")
    path = os.path.join(WORK, name + ".json")
    with open(path, "w") as f:
        json.dump(config, f, ensure_ascii=False)
    return path


def device(data_id, link, mode, interval_ms=0):
    settings = dict(link)
    settings["appSetting"] = {"b_mode": mode}
    settings["timeout_ms"] = 1000
    if mode == 5:
        levels = {}
        for i, name in enumerate(MEASUREMENTS):
            entry = {"ID": "04%02d" % i, "SignalName": name}
            for level in ("Up", "Up2", "Low", "Low2"):
                entry[level + "Value"] = 100
                entry[level + "ReconverValue"] = 90
                entry[level + "AlarmLevel"] = 2
            levels["s%02d" % i] = entry
        settings["thresholdSetting"] = levels
    return {"type": "yd2010", "data_id": data_id, "interval_ms": interval_ms, "settings": settings}


def per_cycle(run, cycles):
    """Rate and CPU per cycle from two runs of different length, so that
    start-up and shut-down cancel."""
    short = max(cycles // 10, 20)
    w1, c1, _ = run(short)
    w2, c2, _ = run(cycles + short)
    return cycles / (w2 - w1), (c2 - c1) / cycles


def supports_history():
    out = subprocess.run([DEVHOST], capture_output=True, text=True).stderr
    return "history" in out


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main():
    sim = Sim("--tcp", "0")
    port = sim.ports()[0]
    pollers = [
        ("(b) bare libmodbus loop", None,
         lambda n: measured([BARE, "127.0.0.1", str(port), str(n)])),
        ("(c) pymodbus poller", None,
         lambda n: measured(["/usr/bin/python3", os.path.join(HERE, "pymodbus_poller.py"),
                             "127.0.0.1", str(port), str(n)])),
    ]
    runs = [(2, False), (5, False)]
    if supports_history():
        runs.append((2, True))
    for mode, history in runs:
        name = "mode%d%s" % (mode, "-history" if history else "")
        cfg = devhost_config(name, [device(1, {"tcp": "127.0.0.1:%d" % port}, mode)],
                             history=history)
        db = os.path.join(WORK, name + ".db")

        def run(n, cfg=cfg, db=db):
            # Each run starts from an empty history, so that both pay the same start-up.
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            return measured([DEVHOST, "run", cfg, "--cycles", str(n)])

        pollers.append(("(a) devhost mode %d%s" % (mode, ", history on" if history else ""),
                        (mode, history), run))

    # A virtual machine's speed drifts from one second to the next: every
    # round measures each poller once, one after the other, and the figures
    # are the medians of the rounds; each ratio is taken within a round.
    rounds = 1 if QUICK else 5
    figures = {name: [] for name, _, _ in pollers}
    for _ in range(rounds):
        for name, _, run in pollers:
            figures[name].append(per_cycle(run, CYCLES))
    sim.stop()

    bare = figures[pollers[0][0]]
    py = figures[pollers[1][0]]
    print("\nOne meter over TCP on loopback, %d cycles each, median of %d rounds:" % (CYCLES, rounds))
    print("%-36s %14s %18s" % ("poller", "cycles/s", "CPU us/cycle"))
    for name, _, _ in pollers:
        f = figures[name]
        print("%-36s %14.0f %18.1f" % (name, median([r for r, _ in f]), median([c for _, c in f]) * 1e6))
        if os.environ.get("BENCH_ROUNDS_SHOWN"):
            print("    rounds: " + ", ".join("%.0f/s %.1fus" % (r, c * 1e6) for r, c in f))
    for name, key, _ in pollers:
        if key is None:
            continue
        mode, history = key
        f = figures[name]
        ratio = lambda i, j, other: median([f[k][i] / other[k][j] for k in range(rounds)])
        print("mode %d%s: rate (a)/(b) %.2f, (a)/(c) %.2f; CPU (a)/(b) %.2f, (a)/(c) %.2f" %
              (mode, ", history on" if history else "", ratio(0, 0, bare), ratio(0, 0, py),
               ratio(1, 1, bare), ratio(1, 1, py)))

    # Instructions do not drift with the machine's speed: counted in user
    # space by callgrind, every thread included, from two runs of different
    # length so that start-up cancels.
    if not QUICK and shutil.which("valgrind"):
        sim = Sim("--tcp", "0")
        port = sim.ports()[0]

        def instructions(argv):
            out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                                 capture_output=True, text=True).stderr
            return int(re.search(r"Collected : (\d+)", out).group(1))

        def per_cycle_instructions(argv_of):
            return (instructions(argv_of(900)) - instructions(argv_of(300))) / 600

        counted = [("(b) bare libmodbus loop",
                    lambda n: [BARE, "127.0.0.1", str(port), str(n)])]
        for mode, history in ((2, False), (5, False), (2, True)):
            name = "count-mode%d%s" % (mode, "-history" if history else "")
            cfg = devhost_config(name, [device(1, {"tcp": "127.0.0.1:%d" % port}, mode)],
                                 history=history)
            counted.append(("(a) devhost mode %d%s" % (mode, ", history on" if history else ""),
                            lambda n, cfg=cfg: [DEVHOST, "run", cfg, "--cycles", str(n)]))
        print("\nInstructions per cycle in user space (callgrind), the same meter:")
        for name, argv_of in counted:
            print("%-36s %14.0f" % (name, per_cycle_instructions(argv_of)))
        sim.stop()

    # 9600 baud: a request is 8 bytes, the replies 5 + 2 bytes per register.
    sim = Sim("--baud", "9600")
    wire = (8 + 5 + 2 * 41 + 8 + 5 + 2 * 6) * 10 / 9600
    cfg = devhost_config("line", [device(1, {"port": sim.pty(), "baud": 9600}, 2)])
    n = 10 if QUICK else 40
    rate, _ = per_cycle(lambda k: measured([DEVHOST, "run", cfg, "--cycles", str(k)]), n)
    sim.stop()
    print("\nAt 9600 baud over a pseudo-terminal: cycle %.1f ms, wire time %.1f ms, ratio %.3f" %
          (1000 / rate, wire * 1000, (1 / rate) / wire))

    print("\nDevices in one controller, each on its own TCP link, polled every second:")
    print("%8s %12s %16s %20s" % ("devices", "RSS MB", "RSS KB/device", "CPU us/device-cycle"))
    for count in ((1, 10, 100) if QUICK else (1, 10, 100, 1000)):
        sim = Sim("--tcp", "0", "--tcp-ports", str(count))
        devices = [device(i + 1, {"tcp": "127.0.0.1:%d" % p}, 2, interval_ms=1000)
                   for i, p in enumerate(sim.ports())]
        cfg = devhost_config("scale%d" % count, devices)
        short, long = (2, 4) if QUICK else (2, 7)
        _, cpu1, _ = measured([DEVHOST, "run", cfg, "--cycles", str(short)])
        _, cpu2, rss = measured([DEVHOST, "run", cfg, "--cycles", str(long)])
        sim.stop()
        print("%8d %12.1f %16.1f %20.1f" % (count, rss / 1024, rss / count,
                                             (cpu2 - cpu1) * 1e6 / (count * (long - short))))


main()
