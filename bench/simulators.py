"""yd2010-sim processes for the benchmarks: one meter on a pseudo-terminal
or on TCP ports, and many TCP ports spread over several processes, each
process's CPU time readable while it serves."""
import os
import subprocess


class Sim:
    def __init__(self, sim_path, *args):
        self.p = subprocess.Popen([sim_path, "--no-noise", *args], stdout=subprocess.PIPE,
                                  text=True)
        self.lines = [self.p.stdout.readline().split()]
        if self.lines[0][0] == "tcp":
            want = int(args[args.index("--tcp-ports") + 1]) if "--tcp-ports" in args else 1
            while len(self.lines) < want:
                self.lines.append(self.p.stdout.readline().split())

    def ports(self):
        return [int(l[1].rsplit(":", 1)[1]) for l in self.lines]

    def pty(self):
        return self.lines[0][1]

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.p.terminate()
        self.p.wait()


class SimFarm:
    """`count` TCP ports, at most `per_process` on one simulator, so that no
    single simulator paces the pollers."""

    def __init__(self, sim_path, count, per_process):
        self.sims = []
        left = count
        while left > 0:
            n = min(left, per_process)
            self.sims.append(Sim(sim_path, "--tcp", "0", "--tcp-ports", str(n)))
            left -= n

    def ports(self):
        return [port for sim in self.sims for port in sim.ports()]

    def cpu_seconds(self):
        """Each simulator's CPU time so far."""
        return [sim.cpu_seconds() for sim in self.sims]

    def stop(self):
        for sim in self.sims:
            sim.stop()
