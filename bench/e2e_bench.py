"""End-to-end benchmark, one process tree: the same simulated meter polled
over TCP on loopback, back to back, by (a) devhost with yd2010.so, (b) a
bare libmodbus loop doing the same two reads, (c) a pymodbus poller doing
the two reads and the conversion to JSON; then devhost at 9600 baud against
its wire time; then many devices polled every second by devhost and by two
pollers of the same cadence.
    e2e_bench.py BUILD_DIR [--quick]"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree, here or by the pollers
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"

import paced_polling  # noqa: E402
from devhost_configs import device, devhost_config, install_mobile_rules  # noqa: E402
from figures import with_spread  # noqa: E402
from measured_run import measured_or_exit  # noqa: E402
from simulators import Sim  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv
HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(BUILD, "sim", "yd2010-sim")
DEVHOST = os.path.join(BUILD, "devhost")
BARE = os.path.join(BUILD, "bench", "yd_bare_loop")
WORK = tempfile.mkdtemp(prefix="yd2010-bench-")
ERR = os.path.join(WORK, "run.err")
CYCLES = 300 if QUICK else 10000


def raise_descriptor_limit():
    """A thousand links are a thousand descriptors in the poller and two
    thousand in the simulators; children inherit the limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def measured(argv):
    """Wall time, CPU time and peak RSS of argv run to its end in WORK, where
    mode 3 finds its rule file."""
    run = measured_or_exit(argv, ERR, cwd=WORK)
    return run.wall, run.cpu, run.rss_kb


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


DEVHOST_RUNS = [(2, False), (3, False), (5, False), (2, True)]
DESCRIBED = {3: ", 33 rules from its rule file", 5: ", four levels on each measurement"}


def devhost_name(mode, history):
    return "(a) devhost mode %d%s%s" % (mode, DESCRIBED.get(mode, ""),
                                       ", history on" if history else "")


def devhost_argv_of(port, mode, history, prefix):
    """argv for N cycles of devhost polling one meter, and its history file."""
    name = "%smode%d%s" % (prefix, mode, "-history" if history else "")
    cfg = devhost_config(WORK, name, [device(1, {"tcp": "127.0.0.1:%d" % port}, mode)],
                         history=history)
    return (lambda n: [DEVHOST, "run", cfg, "--cycles", str(n)]), os.path.join(WORK, name + ".db")


def back_to_back():
    sim = Sim(SIM, "--tcp", "0")
    port = sim.ports()[0]
    pollers = [
        ("(b) bare libmodbus loop", None,
         lambda n: measured([BARE, "127.0.0.1", str(port), str(n)])),
        ("(c) pymodbus poller", None,
         lambda n: measured(["/usr/bin/python3", os.path.join(HERE, "pymodbus_poller.py"),
                             "127.0.0.1", str(port), str(n)])),
    ]
    for mode, history in DEVHOST_RUNS:
        if history and not supports_history():
            continue
        argv_of, db = devhost_argv_of(port, mode, history, "")

        def run(n, argv_of=argv_of, db=db):
            # Each run starts from an empty history, so that both pay the same start-up.
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            return measured(argv_of(n))

        pollers.append((devhost_name(mode, history), (mode, history), run))

    # A virtual machine's speed drifts from one second to the next: every
    # round measures each poller once, one after the other, and the figures
    # are the medians of the rounds; each ratio is taken within a round.
    rounds = 1 if QUICK else 9
    figures = {name: [] for name, _, _ in pollers}
    for _ in range(rounds):
        for name, _, run in pollers:
            figures[name].append(per_cycle(run, CYCLES))
    sim.stop()

    bare = figures[pollers[0][0]]
    py = figures[pollers[1][0]]
    print("\nOne meter over TCP on loopback, back to back, %d cycles each;\n"
          "median (lowest-highest) of %d rounds:" % (CYCLES, rounds))
    print("%-60s %22s %22s" % ("poller", "cycles/s", "CPU us/cycle"))
    for name, _, _ in pollers:
        f = figures[name]
        print("%-60s %22s %22s" % (name, with_spread([r for r, _ in f], "%.0f"),
                                   with_spread([c * 1e6 for _, c in f], "%.1f")))
    for name, key, _ in pollers:
        if key is None:
            continue
        f = figures[name]

        def ratio(i, other):
            return with_spread([f[k][i] / other[k][i] for k in range(rounds)], "%.2f")

        print("%s: rate (a)/(b) %s, (a)/(c) %s; CPU (a)/(b) %s, (a)/(c) %s" %
              (name[4:], ratio(0, bare), ratio(0, py), ratio(1, bare), ratio(1, py)))


def instructions_per_cycle():
    """Instructions do not drift with the machine's speed: counted in user
    space by callgrind, every thread included, from two runs of different
    length so that start-up cancels."""
    sim = Sim(SIM, "--tcp", "0")
    port = sim.ports()[0]

    def instructions(argv):
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
                             argv, capture_output=True, text=True, cwd=WORK).stderr
        return int(re.search(r"Collected : (\d+)", out).group(1))

    counted = [("(b) bare libmodbus loop", lambda n: [BARE, "127.0.0.1", str(port), str(n)])]
    for mode, history in DEVHOST_RUNS:
        counted.append((devhost_name(mode, history),
                        devhost_argv_of(port, mode, history, "count-")[0]))
    print("\nInstructions per cycle in user space (callgrind), the same meter:")
    for name, argv_of in counted:
        print("%-60s %14.0f" % (name, (instructions(argv_of(900)) -
                                       instructions(argv_of(300))) / 600))
    sim.stop()


def at_9600_baud():
    # A request is 8 bytes, the replies 5 + 2 bytes per register.
    sim = Sim(SIM, "--baud", "9600")
    wire = (8 + 5 + 2 * 41 + 8 + 5 + 2 * 6) * 10 / 9600
    cfg = devhost_config(WORK, "line", [device(1, {"port": sim.pty(), "baud": 9600}, 2)])
    n = 10 if QUICK else 40
    rate, _ = per_cycle(lambda k: measured([DEVHOST, "run", cfg, "--cycles", str(k)]), n)
    sim.stop()
    print("\nAt 9600 baud over a pseudo-terminal: cycle %.1f ms, wire time %.1f ms, ratio %.3f" %
          (1000 / rate, wire * 1000, (1 / rate) / wire))


def main():
    raise_descriptor_limit()
    install_mobile_rules(WORK)
    back_to_back()
    if not QUICK and shutil.which("valgrind"):
        instructions_per_cycle()
    at_9600_baud()
    paced_polling.run(BUILD, HERE, WORK, SIM, QUICK)
    shutil.rmtree(WORK)


main()
