#!/usr/bin/env bash
# Installs the amd64 packages of build/packages/ (scripts/package.sh) on this
# machine and runs what they installed: yd2010-sim on a TCP port, and devhost
# from /usr/bin polling it for a few cycles with the installed plug-in. For a
# new machine (../shared/fresh-machine/run.sh), not a developer's.
#   scripts/try-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
arch=$(dpkg --print-architecture)
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq ./build/packages/*_"$arch".deb >/dev/null
echo "=== installed: $(devhost --version), $(yd2010-sim --version)"
# Without systemd the service's user comes from adduser.
id -nG devhost | grep -qw dialout || { echo "=== no user devhost in dialout: $(id devhost 2>&1)"; exit 1; }
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
yd2010-sim --tcp 0 --no-noise >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
port=$(sed -n 's/^tcp 127.0.0.1://p' "$work/sim.out")
[ -n "$port" ] || { echo "yd2010-sim did not start:"; cat "$work/sim.err"; exit 1; }
cat >"$work/controller.json" <<JSON
{"history": "history.sqlite",
 "devices": [{"type": "yd2010", "data_id": 1, "interval_ms": 100,
              "settings": {"tcp": "127.0.0.1:$port", "appSetting": {"b_mode": 2}}}]}
JSON
devhost run "$work/controller.json" --cycles 3 --events "$work/events.jsonl"
stored=$(grep -c '"SaveDeviceHistory"' "$work/events.jsonl")
echo "=== devhost polled yd2010-sim with the installed plug-in: $stored cycles stored"
devhost history "$work/history.sqlite" --last 1
[ "$stored" -ge 3 ]
