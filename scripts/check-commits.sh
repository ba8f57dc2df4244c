#!/usr/bin/env bash
# Every commit since the rule was taken up reads as the log's others do: a
# subject of at most 72 characters that starts with the part it touches
# ("history: ..."), then a blank line and a body that says why. Merges are
# the lead's and say only what they merge. A shallow clone without the
# starting commit has nothing to hold against the rule, and says so.
#   scripts/check-commits.sh [SINCE]
set -euo pipefail
cd "$(dirname "$0")/.."
since=${1:-db831b0}
if ! git rev-parse -q --verify "$since^{commit}" >/dev/null; then
  echo "=== commits: $since is not in this clone; not checked"
  exit 0
fi
bad=0
while IFS= read -r hash; do
  subject=$(git log -1 --format=%s "$hash")
  body=$(git log -1 --format=%b "$hash" | grep -c '[^[:space:]]' || true)
  why=()
  [ ${#subject} -le 72 ] || why+=("subject of ${#subject} characters (at most 72)")
  [[ $subject =~ ^[A-Za-z0-9_./+-]+(,\ ?[A-Za-z0-9_./+-]+)*:\ . ]] || why+=("subject does not start with the part it touches (\"part: ...\")")
  [ "$body" -gt 0 ] || why+=("no body saying why")
  if [ ${#why[@]} -gt 0 ]; then
    bad=1
    printf '=== commits: %s "%s": %s\n' "${hash:0:10}" "$subject" "$(IFS=';'; echo "${why[*]}")"
  fi
done < <(git rev-list --no-merges "$since..HEAD")
[ $bad = 0 ] || exit 1
echo "=== commits: every commit since ${since:0:10} has a short subject naming its part, and a body"
