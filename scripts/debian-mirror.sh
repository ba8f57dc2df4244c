#!/usr/bin/env bash
# The Debian archive this machine's apt uses, for the scripts that make a
# Debian system of their own from it (sysroots, containers); nothing when
# apt's sources name none.
#   scripts/debian-mirror.sh
set -uo pipefail
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] && echo "$mirror"
