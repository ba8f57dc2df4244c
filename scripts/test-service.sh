#!/usr/bin/env bash
# The packaged service under a real systemd: a Debian 12 system booted with
# systemd-nspawn gets the devhost and yd2010-plugin packages of a build, and
# each step of their life is checked from the outside:
#   install -> configure -> enable and start -> polling a meter on a
#   pseudo-terminal and one over TCP, with history, control socket, page and
#   MQTT -> reload, stop, restart, a configuration error -> upgrade to a
#   newer version -> remove -> purge
# One `=== service: ...` line a step. Needs root and systemd-nspawn; where
# the container cannot boot it says so, and fails under CI.
#   scripts/test-service.sh [BUILD_DIR]   (default build/release)
# The packages come from BUILD_DIR with cpack, configured for /usr if it is
# not (nothing is compiled again); the newer version is the same build with
# a higher version. The base system is cached in /var/tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-$root/build/release}
start=$SECONDS

cannot() {
  echo "=== service: cannot run here: $*"
  if [ -n "${CI:-}" ]; then exit 1; fi
  echo "=== service: SKIPPED (outside CI)"
  exit 0
}
fail() {
  echo "=== service: FAILED: $*" >&2
  if [ -n "${leader:-}" ]; then
    c journalctl --no-pager -n 40 -u devhost.service >&2 || true
  fi
  exit 1
}
[ "$(id -u)" -eq 0 ] || cannot "booting a container needs root"
# cpack's dependency list needs dpkg-shlibdeps and file; a chroot, mount (below).
scripts/install-deps.sh build tests dpkg-dev file systemd-container mmdebstrap mount
command -v systemd-nspawn >/dev/null || cannot "no systemd-nspawn (systemd-container)"
command -v mmdebstrap >/dev/null || cannot "no mmdebstrap"
command -v mosquitto >/dev/null || cannot "no mosquitto"
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build (scripts/test.sh quick makes one)"

work=$(mktemp -d /var/tmp/yd-service.XXXXXX)
nspawn=
broker=
cleanup() {
  if [ -n "$nspawn" ]; then
    kill "$nspawn" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn" 2>/dev/null || true
  fi
  [ -n "$broker" ] && kill "$broker" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# --- the packages ----------------------------------------------------------
t=$SECONDS
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
  cmake "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
cmake --build "$build" >/dev/null
(cd "$build" && cpack -B "$work/v1" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb_devhost=$(ls "$work"/v1/devhost_*.deb)
deb_plugin=$(ls "$work"/v1/yd2010-plugin_*.deb)
version=$(dpkg-deb -f "$deb_devhost" Version)
# The upgrade: the same files under a higher version, as a rebuild of the
# next release would install them.
next=$version+1
mkdir -p "$work/v2"
for deb in "$deb_devhost" "$deb_plugin"; do
  dpkg-deb -R "$deb" "$work/repack"
  sed -i "s/^Version: .*/Version: $next/" "$work/repack/DEBIAN/control"
  dpkg-deb -Zgzip -z1 -b "$work/repack" "$work/v2/" >/dev/null
  rm -rf "$work/repack"
done
echo "=== service: packages $version and $next from $(basename "$build") in $((SECONDS - t)) s"

# --- the container ---------------------------------------------------------
t=$SECONDS
mirror=$(scripts/debian-mirror.sh || true)
[ -n "$mirror" ] || cannot "no Debian archive found in apt's sources"
# systemd, and what the packages depend on (dpkg -i below checks that it is
# enough); with systemd there, systemd-sysusers makes the user.
include=systemd,adduser,libjsoncpp25,libmodbus5,libmosquitto1,libsqlite3-0,libssl3,zlib1g
base=/var/tmp/yd-service-bookworm.tar
if [ "$(cat "$base.made-of" 2>/dev/null)" != "$include" ] || [ ! -s "$base" ]; then
  # mmdebstrap takes the format from the name's ending.
  mmdebstrap --quiet --variant=apt --include="$include" bookworm "${base%.tar}.new.tar" \
    "deb $mirror bookworm main" >/dev/null || cannot "mmdebstrap could not make a Debian 12 system"
  mv "${base%.tar}.new.tar" "$base"
  echo "$include" >"$base.made-of"
fi
tree=$work/tree
mkdir "$tree"
tar -xf "$base" -C "$tree"
cp "$work"/v1/*.deb "$work"/v2/*.deb "$tree/root/"
mkdir "$tree/root/v2" && mv "$tree"/root/*"$next"*.deb "$tree/root/v2/"
# nspawn makes / a slave mount, which a chroot's root (a new machine made
# with ../shared/fresh-machine/run.sh) is not: there it runs in a chroot of
# / bound onto a directory, in a mount namespace of its own. Only where no
# mount is shared, so that the binding reaches no other namespace (the new
# machine's chroot runs in a private one).
in_own_root=()
if ! mountpoint -q /; then
  grep -q ' shared:' /proc/self/mountinfo && cannot "/ is a chroot's root whose mounts are shared"
  mkdir "$work/root"
  in_own_root=(unshare --mount --propagation unchanged
    sh -c 'mount --rbind / "$0" && exec chroot "$0" "$@"' "$work/root")
fi
# The unified cgroup hierarchy, where systemd enforces DevicePolicy= with a
# BPF program; nspawn's own filter lets systemd load it.
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 "${in_own_root[@]}" systemd-nspawn --quiet --boot -D "$tree" --register=no --keep-unit \
  -M "yd-service-$$" --console=passive --system-call-filter=bpf --capability=CAP_BPF \
  >"$work/nspawn.log" 2>&1 &
nspawn=$!
leader=
for _ in $(seq 100); do
  # The container's init, not the mount that may come first from a chroot.
  leader=$(pgrep -P "$nspawn" -x systemd | head -1) && [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.1
done
[ -n "$leader" ] || cannot "systemd-nspawn did not boot: $(cat "$work/nspawn.log")"
c() { nsenter -t "$leader" -a -- "$@"; }
for _ in $(seq 300); do c test -S /run/systemd/private 2>/dev/null && break; sleep 0.1; done
state=$(timeout 60 nsenter -t "$leader" -a -- systemctl is-system-running --wait 2>&1) || true
c systemctl is-active --quiet multi-user.target || cannot "the container did not reach multi-user.target ($state)"
echo "=== service: Debian 12 booted to multi-user.target ($state) in $((SECONDS - t)) s"

# --- install ---------------------------------------------------------------
c dpkg -i /root/"$(basename "$deb_devhost")" /root/"$(basename "$deb_plugin")" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$work/dpkg.log")"
passwd=$(c getent passwd devhost) || fail "no user devhost after install"
[ "$(cut -d: -f6 <<<"$passwd")" = /var/lib/devhost ] || fail "devhost's home: $passwd"
c id -nG devhost | grep -qw dialout || fail "devhost is not in dialout: $(c id devhost)"
c dpkg-query -W -f='${Conffiles}\n' devhost | grep -q ' /etc/devhost/controller.json ' ||
  fail "/etc/devhost/controller.json is not a conffile"
[ "$(c systemctl is-enabled devhost.service || true)" = disabled ] ||
  fail "devhost.service after install is $(c systemctl is-enabled devhost.service), not disabled"
c systemctl is-active --quiet devhost.service && fail "devhost.service started before it was configured"
echo "=== service: installed: user devhost (dialout), conffile, unit disabled and stopped"

# --- configure, enable, start ----------------------------------------------
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
http_port=$(free_port)
mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker=$!
# The meters, as transient units of the container: a serial line (its
# pseudo-terminal given to dialout, as udev gives a USB adapter) and a TCP
# gateway. The container shares the host's network.
c systemd-run --quiet -u yd-sim-pty /usr/bin/yd2010-sim --link /dev/ttyYD0 --no-noise
c systemd-run --quiet -u yd-sim-tcp /usr/bin/yd2010-sim --tcp 0 --no-noise
sim_port=
for _ in $(seq 100); do
  sim_port=$(c journalctl -u yd-sim-tcp -o cat --no-pager | sed -n 's/^tcp 127.0.0.1://p')
  [ -n "$sim_port" ] && c test -e /dev/ttyYD0 && break
  sleep 0.1
done
[ -n "$sim_port" ] || fail "yd2010-sim --tcp did not start"
pty=$(c readlink -f /dev/ttyYD0) || fail "yd2010-sim made no pseudo-terminal"
c chgrp dialout "$pty" && c chmod 0660 "$pty"
cat >"$tree/etc/devhost/controller.json" <<JSON
{
  "plugin_log": "/var/log/devhost/plugin.log",
  "history": "/var/lib/devhost/history.sqlite",
  "control_socket": "/run/devhost/devhost.sock",
  "http": {"listen": "127.0.0.1:$http_port"},
  "mqtt": {"host": "127.0.0.1", "port": $mqtt_port, "client_id": "yd-service-test",
           "topic_prefix": "yd-service", "outbox": "/var/lib/devhost/outbox.sqlite"},
  "devices": [
    {"type": "yd2010", "data_id": 1, "interval_ms": 100,
     "settings": {"port": "/dev/ttyYD0", "baud": 9600, "timeout_ms": 500, "appSetting": {"b_mode": 2}}},
    {"type": "yd2010", "data_id": 2, "interval_ms": 100,
     "settings": {"tcp": "127.0.0.1:$sim_port", "appSetting": {"b_mode": 2}}}
  ]
}
JSON
config_sum=$(md5sum <"$tree/etc/devhost/controller.json")
c systemctl enable --now --quiet devhost.service 2>"$work/enable.log" || fail "enable --now: $(cat "$work/enable.log")"
c systemctl is-active --quiet devhost.service || fail "devhost.service is not active after enable --now"
[ "$(c systemctl is-enabled devhost.service)" = enabled ] || fail "devhost.service is not enabled"
c test -L /etc/systemd/system/multi-user.target.wants/devhost.service || fail "no multi-user.target.wants link"
echo "=== service: configured, enabled and started (Type=notify: ready)"

# --- the service at work -----------------------------------------------------
rows() {  # data id: the history's rows for it (root reads what devhost writes)
  { c devhost history /var/lib/devhost/history.sqlite --data-id "$1" 2>/dev/null || true; } |
    grep -c '^data id' || true
}
wait_rows() {  # data id, more than: waits for the history to pass it
  local n=0
  for _ in $(seq 100); do
    n=$(rows "$1")
    [ "$n" -gt "$2" ] && { echo "$n"; return; }
    sleep 0.1
  done
  fail "history rows of data id $1 stay at $n (waited for more than $2)"
}
http_get() {  # path: the body of a GET on the page's port
  exec 3<>"/dev/tcp/127.0.0.1/$http_port" || return 1
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
check_working() {  # step: every path of the service, and the rows it reached
  local pty_rows tcp_rows
  pty_rows=$(wait_rows 1 "${rows_pty:-0}")
  tcp_rows=$(wait_rows 2 "${rows_tcp:-0}")
  rows_pty=$pty_rows rows_tcp=$tcp_rows
  c devhost ctl /run/devhost/devhost.sock status >"$work/status" 2>&1 || fail "$1: devhost ctl status: $(cat "$work/status")"
  [ "$(grep -c '"health" : "ok"' "$work/status")" = 2 ] || fail "$1: devhost ctl status: $(cat "$work/status")"
  http_get /metrics >"$work/metrics" 2>/dev/null || fail "$1: no page on 127.0.0.1:$http_port"
  grep -q '^devhost_' "$work/metrics" || fail "$1: /metrics has no devhost_ series"
  timeout 10 mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -t 'yd-service/#' -C 1 -W 8 >"$work/mqtt" 2>&1 ||
    fail "$1: nothing published to the broker: $(cat "$work/mqtt")"
  echo "=== service: $1: polling the pty and TCP meters (history rows $pty_rows, $tcp_rows), ctl, page and MQTT answer"
}
check_working "running"

# The device policy, seen by a process in the service's own cgroup: a serial
# line's device opens, any other device is refused.
c mknod /dev/yd-probe-serial c 4 64
c mknod /dev/yd-probe-other c 10 229
probe() {
  c sh -c 'echo $$ >/sys/fs/cgroup/system.slice/devhost.service/cgroup.procs && exec 3<>"$0"' "$1" 2>&1 || true
}
probe /dev/yd-probe-serial | grep -q 'not permitted' && fail "DevicePolicy refuses a serial line (char-ttyS)"
probe /dev/yd-probe-other | grep -q 'not permitted' || fail "DevicePolicy lets the service open a non-serial device"

score=$(c systemd-analyze security --no-pager devhost.service | sed -n 's/.*Overall exposure level for devhost.service: \([0-9.]*\).*/\1/p')
[ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' ||
  fail "exposure $score of devhost.service is above 2.0: $(c systemd-analyze security --no-pager devhost.service | grep '✗')"
echo "=== service: DevicePolicy=closed opens serial lines only; systemd-analyze security: exposure $score"

# Reload: devhost opens its logs again (logrotate moved the plug-in log).
pid=$(c systemctl show -p MainPID --value devhost.service)
c mv /var/log/devhost/plugin.log /var/log/devhost/plugin.log.1
c systemctl reload devhost.service || fail "systemctl reload failed"
for _ in $(seq 50); do c test -e /var/log/devhost/plugin.log && break; sleep 0.1; done
c test -e /var/log/devhost/plugin.log || fail "reload: the plug-in log was not opened again"
[ "$(c systemctl show -p MainPID --value devhost.service)" = "$pid" ] || fail "reload restarted devhost"
check_working "reloaded"

c systemctl stop devhost.service
c systemctl is-active --quiet devhost.service && fail "devhost.service still active after stop"
c test -e /run/devhost && fail "/run/devhost stays after stop"
c systemctl start devhost.service || fail "start after stop failed"
check_working "stopped and started"

# A configuration devhost cannot use exits 2, and is not restarted for ever.
cp "$tree/etc/devhost/controller.json" "$work/good.json"
echo '{"devices": 1}' >"$tree/etc/devhost/controller.json"
c systemctl restart devhost.service 2>/dev/null || true
for _ in $(seq 50); do
  [ "$(c systemctl show -p ActiveState --value devhost.service)" = failed ] && break
  sleep 0.1
done
shown=$(c systemctl show -p ActiveState -p ExecMainStatus -p NRestarts devhost.service | tr '\n' ' ')
[ "$shown" = "NRestarts=0 ExecMainStatus=2 ActiveState=failed " ] ||
  fail "a configuration error should leave the unit failed with status 2, not restarting: $shown"
cp "$work/good.json" "$tree/etc/devhost/controller.json"
c systemctl reset-failed devhost.service
c systemctl start devhost.service || fail "start after the configuration was mended failed"
echo "=== service: a configuration error exits 2 and stays failed (no restart loop)"

# --- upgrade ---------------------------------------------------------------
pid=$(c systemctl show -p MainPID --value devhost.service)
c sh -c 'dpkg -i /root/v2/*.deb' >"$work/dpkg.log" 2>&1 || fail "upgrade: $(cat "$work/dpkg.log")"
[ "$(c dpkg-query -W -f='${Version}' devhost)" = "$next" ] || fail "upgrade: devhost is not $next"
c systemctl is-active --quiet devhost.service || fail "upgrade: devhost.service is not running"
[ "$(c systemctl show -p MainPID --value devhost.service)" != "$pid" ] || fail "upgrade: devhost was not restarted"
[ "$(md5sum <"$tree/etc/devhost/controller.json")" = "$config_sum" ] || fail "upgrade: the configuration changed"
[ "$(c systemctl is-enabled devhost.service)" = enabled ] || fail "upgrade: devhost.service is no longer enabled"
check_working "upgraded to $next (restarted, configuration kept)"

# --- remove, purge ---------------------------------------------------------
c dpkg -r devhost yd2010-plugin >"$work/dpkg.log" 2>&1 || fail "remove: $(cat "$work/dpkg.log")"
c systemctl is-active --quiet devhost.service && fail "remove: devhost still runs"
# (No procps in the container: the processes' names read from /proc.)
c sh -c 'for p in /proc/[0-9]*; do [ "$(cat "$p/comm" 2>/dev/null)" = devhost ] && exit 0; done; exit 1' &&
  fail "remove: a devhost process is left"
c test -e /run/devhost && fail "remove: /run/devhost stays"
c test -e /usr/bin/devhost && fail "remove: /usr/bin/devhost stays"
[ "$(md5sum <"$tree/etc/devhost/controller.json")" = "$config_sum" ] || fail "remove: the configuration is gone"
c test -s /var/lib/devhost/history.sqlite || fail "remove: the history is gone"
c getent passwd devhost >/dev/null || fail "remove: the user is gone"
echo "=== service: removed: stopped, programs gone; configuration, history and user kept"

c dpkg -P devhost yd2010-plugin >"$work/dpkg.log" 2>&1 || fail "purge: $(cat "$work/dpkg.log")"
for path in /etc/devhost /var/lib/devhost /var/log/devhost /run/devhost \
  /etc/systemd/system/multi-user.target.wants/devhost.service /etc/systemd/system/devhost.service; do
  c test -e "$path" -o -L "$path" && fail "purge: $path stays"
done
c dpkg-query -W devhost >/dev/null 2>&1 && fail "purge: dpkg still knows devhost"
echo "=== service: purged: configuration, history, logs and the unit's links gone (the user stays)"

echo "=== service: passed in $((SECONDS - start)) s"
