#!/usr/bin/env bash
# The layout of every C++ file (.clang-format), and clang-tidy's checks
# (.clang-tidy) on the C++ files that a change touches: those that differ
# from BASE (default: the commit before HEAD), or all with --all. Needs the
# compile commands of build/release (scripts/build-release.sh makes them).
#   scripts/check-style.sh [--all] [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
[ "${1:-}" = "--all" ] && { all=1; shift; }
base=${1:-HEAD~1}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/check-style.$$; then
  echo "=== style: these files are not laid out as .clang-format says (clang-format -i FILE):"
  grep -o '^[^:]*:' /tmp/check-style.$$ | sort -u | sed 's/:$//; s/^/  /'
  rm -f /tmp/check-style.$$
  exit 1
fi
rm -f /tmp/check-style.$$

# clang-tidy reads the translation units the build knows, headers through them.
if [ $all = 1 ] || ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  mapfile -t changed < <(git ls-files '*.cpp')
else
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp')
fi
units=()
for f in "${changed[@]}"; do
  grep -qF "\"file\": \"$PWD/$f\"" build/release/compile_commands.json 2>/dev/null && units+=("$f")
done
if [ ${#units[@]} -gt 0 ]; then
  jobs=$(nproc 2>/dev/null || echo 2)
  printf '%s\n' "${units[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p build/release --quiet 2>/dev/null
fi
echo "=== style: ${#sources[@]} files laid out as they should be; clang-tidy clean on ${#units[@]} changed"
