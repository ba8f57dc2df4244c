# Sourced by the script tests: whether what a script printed holds each of
# the lines expected, in their order.
#   first_line_missing SAID "LINE;LINE;..."  prints the first expected line
#   that is not there (after the ones before it) and fails; succeeds
#   silently when every one is.
first_line_missing() {
  local rest=$1 line lines
  IFS=';' read -ra lines <<<"$2"
  for line in "${lines[@]}"; do
    if ! grep -qF -- "$line" <<<"$rest"; then
      printf '%s\n' "$line"
      return 1
    fi
    rest=${rest#*"$line"}
  done
}
