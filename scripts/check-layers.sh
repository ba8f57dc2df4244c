#!/usr/bin/env bash
# Which folder may include which. Each order below lists folders lowest
# first, one level a line: a folder includes only folders on the lines above
# its own, never one beside it or above. devhost's folders are under
# devhost/ ("devhost/serve/..."), the plug-in's at the top ("alarm/...");
# host/ and rtu/ lie below all of devhost, host/ below all of the plug-in.
# A folder in neither order, or an include of one, fails too: a new folder
# gets its line here first. devhost/targets.cmake links the same order.
#
#   scripts/check-layers.sh [SOURCE_DIR]          each include that runs back, and fails
#   scripts/check-layers.sh --table [SOURCE_DIR]  devhost's includes counted folder to folder
set -euo pipefail

devhost_order='
host rtu
format
link
settings
profile
history
events
serve
control mqtt view http
program
'
plugin_order='
host
meter
config alarm publish
device
plugin
'

table=0
[ "${1:-}" = "--table" ] && { table=1; shift; }
cd "${1:-$(dirname "$0")/..}"

# Every quoted include of the C++ files of both, as FILE:LINE:TEXT.
folders=()
for f in devhost $plugin_order; do [ -d "$f" ] && folders+=("$f"); done
includes=
if [ ${#folders[@]} -gt 0 ]; then
  includes=$(grep -rnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${folders[@]}" || [ $? = 1 ])
fi
printf '%s\n' "$includes" |
  awk -v devhost_order="$devhost_order" -v plugin_order="$plugin_order" -v table=$table '
    function levels(order, into,   lines, n, i, names, m, j) {
      n = split(order, lines, "\n")
      level = 0
      for (i = 1; i <= n; i++) {
        m = split(lines[i], names, " ")
        if (m == 0) continue
        for (j = 1; j <= m; j++) into[names[j]] = level
        level++
      }
    }
    function said(order,   text) {
      text = order
      gsub(/^\n+|\n+$/, "", text)
      gsub(/ /, ", ", text)
      gsub(/\n/, " -> ", text)
      return text
    }
    BEGIN {
      levels(devhost_order, dev)
      levels(plugin_order, plug)
      failed = 0
    }
    $0 == "" { next }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      n = split(file, part, "/")
      if (part[1] == "devhost") {
        from = n < 3 ? "" : part[2]
        if (inc ~ /^devhost\//) { split(inc, ip, "/"); to = ip[2] }
        else if (inc ~ /\//) { to = inc; sub(/\/.*/, "", to) }
        else next  # beside the file, in its own folder
        if (!(from in dev)) {
          if (!(file in named)) {
            if (from == "") printf "%s: lies in none of devhost'"'"'s folders\n", file
            else printf "%s: devhost/%s/ is in no level of devhost'"'"'s order: give it its line\n", file, from
            named[file] = 1
          }
          failed = 1; next
        }
        if (to == from) next
        count[from, to]++
        if (!(to in dev)) {
          printf "%s:%s: includes \"%s\", but devhost knows a device only through host/\n", file, line, inc
          failed = 1
        } else if (dev[to] >= dev[from]) {
          printf "%s:%s: includes \"%s\", but %s lies %s %s: move what it takes below %s\n", file, line, inc, to, dev[to] == dev[from] ? "beside" : "above", from, from
          failed = 1
        }
        next
      }
      from = part[1]
      if (inc !~ /\//) next
      to = inc; sub(/\/.*/, "", to)
      if (to == from) next
      if (!(from in plug)) {
        printf "%s: %s/ is in no level of the plug-in'"'"'s order: give it its line\n", file, from
        failed = 1
      } else if (!(to in plug)) {
        printf "%s:%s: includes \"%s\", but %s/ is no folder of the plug-in\n", file, line, inc, to
        failed = 1
      } else if (plug[to] >= plug[from]) {
        printf "%s:%s: includes \"%s\", but %s lies %s %s: move what it takes below %s\n", file, line, inc, to, plug[to] == plug[from] ? "beside" : "above", from, from
        failed = 1
      }
    }
    END {
      if (table) {
        # Columns and rows in the order, host and rtu last.
        ncol = 0
        nl = split(devhost_order, lines, "\n")
        for (i = 1; i <= nl; i++) {
          m = split(lines[i], names, " ")
          for (j = 1; j <= m; j++) if (dev[names[j]] > 0) col[++ncol] = names[j]
        }
        for (i = 1; i <= nl; i++) {
          m = split(lines[i], names, " ")
          for (j = 1; j <= m; j++) if (dev[names[j]] == 0) col[++ncol] = names[j]
        }
        header = "| from \\ to |"; rule = "|---|"
        for (c = 1; c <= ncol; c++) { header = header " " col[c] " |"; rule = rule "---:|" }
        print header; print rule
        for (r = 1; r <= ncol; r++) {
          if (dev[col[r]] == 0) continue
          row = "| " col[r] " |"
          for (c = 1; c <= ncol; c++) {
            k = count[col[r], col[c]]
            row = row " " (k ? k : " ") " |"
          }
          print row
        }
      }
      if (failed) {
        print "=== layers: the includes above run against the order of scripts/check-layers.sh, lowest first:"
        print "  devhost:     " said(devhost_order)
        print "  the plug-in: " said(plugin_order)
      }
      exit failed
    }'
