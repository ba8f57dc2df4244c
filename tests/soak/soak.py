"""Soak: devhost with yd2010.so against yd2010-sim with injected faults
(timeouts, bad CRC, exception replies, wrong write echoes) for many cycles,
in the AddressSanitizer build with leak checks. It must end without a leak
report, its memory must stay flat, and every completed cycle must be in the
history file.
    soak.py BUILD_DIR CYCLES"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
CYCLES = int(sys.argv[2])
WORK = tempfile.mkdtemp(prefix="yd2010-soak-")
SIM = os.path.join(BUILD, "sim", "yd2010-sim")
DEVHOST = os.path.join(BUILD, "devhost")
ENV = dict(os.environ,
           ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=0",
           UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")


def fail(message):
    print("soak: FAILED: " + message)
    sys.exit(1)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# Faults on a fixed rhythm, so that every kind recurs through the run. They
# hit the cycle's reads only: a write often arrives while a read times out,
# and must then be answered (or wrongly echoed) by the meter.
steps = []
for cycle in range(1, CYCLES + 1):
    if cycle % 17 == 0:
        steps.append({"cycle": cycle, "fault": "timeout", "address": 0})
    elif cycle % 23 == 0:
        steps.append({"cycle": cycle, "fault": "crc", "address": 782})
    elif cycle % 29 == 0:
        steps.append({"cycle": cycle, "fault": "exception:4", "address": 0})
    steps.append({"cycle": cycle, "set": {"A相电压": 200 + cycle % 50}})
scenario = os.path.join(WORK, "scenario.json")
with open(scenario, "w") as f:
    json.dump({"steps": steps}, f, ensure_ascii=False)

sim = subprocess.Popen([SIM, "--scenario", scenario, "--fault", "echo@%d-" % (CYCLES // 2)],
                       stdout=subprocess.PIPE, text=True, env=ENV)
pty = sim.stdout.readline().split()[1]
config = os.path.join(WORK, "controller.json")
with open(config, "w") as f:
    json.dump({"history": "history.db", "history_keep_rows": CYCLES * 2,
               "control_socket": "devhost.sock",
               "devices": [{"type": "yd2010", "data_id": 7, "interval_ms": 0,
                            "settings": {"port": pty, "timeout_ms": 100,
                                         "appSetting": {"b_mode": 5},
                                         "thresholdSetting": {"a": {
                                             "ID": "0418", "SignalName": "A相电压",
                                             "UpValue": 240, "UpReconverValue": 235,
                                             "UpAlarmLevel": 2, "LowValue": 210,
                                             "LowReconverValue": 215, "LowAlarmLevel": 2}}}}]},
              f, ensure_ascii=False)
events = os.path.join(WORK, "events.jsonl")
err = open(os.path.join(WORK, "devhost.err"), "w")
devhost = subprocess.Popen([DEVHOST, "run", config, "--cycles", str(CYCLES), "--events", events],
                           stdout=subprocess.DEVNULL, stderr=err, env=ENV)

samples, writes, outcomes = [], 0, {}
socket = os.path.join(WORK, "devhost.sock")
start = time.monotonic()
while devhost.poll() is None:
    time.sleep(0.2)
    try:
        samples.append(rss_kb(devhost.pid))
    except OSError:
        break
    if os.path.exists(socket):
        # Writes now and then: confirmed in the first half, refused in the second.
        subprocess.run([DEVHOST, "ctl", socket, "7", "206", "3", str(writes % 1000)],
                       capture_output=True, env=ENV)
        out = subprocess.run([DEVHOST, "ctl", socket, "7", "0"], capture_output=True, text=True,
                             env=ENV).stdout
        for word in ("reply: 1 ", "reply: 3 ", "reply: -1 "):
            if word in out:
                outcomes[word.split()[1]] = outcomes.get(word.split()[1], 0) + 1
        writes += 1
    if time.monotonic() - start > 1800:
        devhost.send_signal(signal.SIGTERM)
elapsed = time.monotonic() - start
sim.terminate()
sim.wait()
err.close()
status = devhost.returncode
with open(os.path.join(WORK, "devhost.err")) as f:
    stderr_text = f.read()
if status != 0:
    fail("devhost ended with status %d:\n%s" % (status, stderr_text[-4000:]))
if "LeakSanitizer" in stderr_text or "AddressSanitizer" in stderr_text:
    fail("sanitizer report:\n" + stderr_text[-4000:])

completed, errors = 0, 0
with open(events) as f:
    for line in f:
        e = json.loads(line)
        completed += e["event"] == "SaveDeviceHistory"
        errors += e["event"] == "on_error"
db = sqlite3.connect(os.path.join(WORK, "history.db"))
rows = db.execute("SELECT count(*), min(length(record)), max(length(record)) FROM history "
                  "WHERE data_id = 7").fetchone()
check = db.execute("PRAGMA integrity_check").fetchone()[0]
if check != "ok":
    fail("history integrity: " + check)
if rows[0] != completed:
    fail("%d cycles completed but %d records stored" % (completed, rows[0]))
if rows[1] != 105 or rows[2] != 105:
    fail("stored records of %s to %s bytes" % (rows[1], rows[2]))
if errors == 0:
    fail("no fault reached the device")

# Flat memory: the last third of the run holds no more than the first third
# after start-up, give or take the allocator's slack.
third = max(len(samples) // 3, 1)
early = max(samples[third:2 * third] or samples)
late = max(samples[-third:])
if late > early * 1.15 + 2048:
    fail("memory grew from %d KB to %d KB" % (early, late))

print("=== soak: %d cycles completed in %.0f s, %d failed exchanges, %d writes (outcomes %s), "
      "%d records stored, integrity ok, RSS %d KB -> %d KB, no leak"
      % (completed, elapsed, errors, writes, outcomes, rows[0], early, late))
