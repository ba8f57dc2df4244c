"""What devhost's page costs with a hundred meters: the bytes of one
refresh, the page's start-up form (every device in full, as every refresh
was before the overview) against the overview form with no card and with
one card open, and the page's own render time per refresh as it measures
it (performance.now() around each render, read from the page after 12 s
of a headless chromium driven over its DevTools pipe).
    page_cost.py BUILD_DIR [METERS]"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True

from devhost_configs import device  # noqa: E402
from simulators import SimFarm  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
METERS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
SIM = os.path.join(BUILD, "sim", "yd2010-sim")
DEVHOST = os.path.join(BUILD, "devhost")
WORK = tempfile.mkdtemp(prefix="yd2010-page-")


def get(port, target):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=10) as r:
        return r.read()


class Browser:
    """Headless chromium over its DevTools pipe (fds 3 and 4, messages
    ending in NUL), so that the page runs in real time: --dump-dom runs it
    on virtual time, which stands still during a render."""

    def __init__(self):
        to_chromium, self.w = os.pipe()
        self.r, from_chromium = os.pipe()
        self.p = subprocess.Popen(
            ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--no-sandbox",
             "--user-data-dir=" + os.path.join(WORK, "chromium"), "--remote-debugging-pipe"],
            pass_fds=(3, 4), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=lambda: (os.dup2(to_chromium, 3), os.dup2(from_chromium, 4)))
        os.close(to_chromium)
        os.close(from_chromium)
        self.next_id = 0
        self.buffer = b""

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.w, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                self.buffer += os.read(self.r, 1 << 20)
            text, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:
                return answer["result"]

    def stop(self):
        self.p.terminate()
        self.p.wait()


def page_figures(browser, port, fragment, seconds):
    target = browser.call("Target.createTarget",
                          {"url": "http://127.0.0.1:%d/%s" % (port, fragment)})["targetId"]
    session = browser.call("Target.attachToTarget",
                           {"targetId": target, "flatten": True})["sessionId"]
    time.sleep(seconds)
    value = browser.call("Runtime.evaluate", {
        "expression": "JSON.stringify(Object.assign({}, "
                      "document.getElementById('overview').dataset))",
        "returnByValue": True}, session)["result"]["value"]
    browser.call("Target.closeTarget", {"targetId": target})
    return {k: float(v) for k, v in json.loads(value).items()}


def main():
    farm = SimFarm(SIM, METERS, 25)
    devices = [device(i + 1, {"tcp": "127.0.0.1:%d" % p}, 5, 1000)
               for i, p in enumerate(farm.ports())]
    config = os.path.join(WORK, "page.json")
    with open(config, "w") as f:
        json.dump({"http": {"listen": "127.0.0.1:0", "max_clients": 8}, "devices": devices}, f,
                  ensure_ascii=False)
    err = open(os.path.join(WORK, "devhost.err"), "w+")
    host = subprocess.Popen([DEVHOST, "run", config, "--seconds", "300"],
                            stdout=subprocess.DEVNULL, stderr=err)
    try:
        port = None
        for _ in range(200):
            err.seek(0)
            m = re.search(r"serving on http://[^:]+:(\d+)/", err.read())
            if m:
                port = int(m.group(1))
                break
            time.sleep(0.05)
        for _ in range(200):
            body = json.loads(get(port, "/api/v1/devices?view=overview"))
            if all(d["health"] == "ok" for d in body["devices"]):
                break
            time.sleep(0.1)
        time.sleep(3)  # the alarms of the first cycles raised, and their changes listed
        full = len(get(port, "/api/v1/devices"))
        overview = len(get(port, "/api/v1/devices?view=overview"))
        one_card = len(get(port, "/api/v1/devices?view=overview&full=1"))
        print("%d meters, bytes of one refresh:" % METERS)
        print("  every device in full (/api/v1/devices): %d" % full)
        print("  overview, no card open:                 %d" % overview)
        print("  overview and one card open:             %d" % one_card)
        browser = Browser()
        try:
            for fragment in ("", "#open=1", "#open=1,2,3"):
                f = page_figures(browser, port, fragment, 12)
                print("page %-14s %d renders, %.2f ms a render on average, the last %.2f ms, "
                      "%d nodes replaced" % (fragment or "(no fragment)", f["redraws"],
                                             f["renderTotalMs"] / f["redraws"], f["renderMs"],
                                             f["replaced"]))
        finally:
            browser.stop()
    finally:
        host.terminate()
        host.wait()
        farm.stop()
        shutil.rmtree(WORK, ignore_errors=True)


main()
