#!/usr/bin/env bash
# Compares two builds of the PPM coder on the same files: the packed bytes
# must be identical at every level, and each build's speed is timed side by
# side (the two take turns, best of RUNS).
#   bench/ppm/compare.sh OLD_TOOL NEW_TOOL FILE...
# OLD_TOOL and NEW_TOOL are ppm_block_tool binaries (for example one built
# from main's code in another folder). Environment: RUNS (default 3),
# LEVELS (default "fast:10:2 normal:25:5 max:100:13").
# Prints one line per file, level and direction:
#   NAME LEVEL c|d: old X MB/s, new Y MB/s (Z x)
# and exits 1 if any stream or any round trip differs.
set -euo pipefail
"$(dirname "$0")/../../scripts/deps.sh" bc python3 >&2
old="$1" new="$2"
shift 2
runs="${RUNS:-3}"
levels="${LEVELS:-fast:10:2 normal:25:5 max:100:13}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ppm-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() {
  python3 - "$@" <<'PY'
import os, sys
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_utime + usage.ru_stime if status == 0 else "nan")
PY
}
best() { sort -g | head -1; }

status=0
for file in "$@"; do
  name="$(basename "$file")"
  bytes=$(stat -c %s "$file")
  for level in $levels; do
    IFS=: read -r label mb order <<<"$level"
    to=() tn=() uo=() un=()
    for _ in $(seq "$runs"); do
      to+=("$(seconds "$old" c "$mb" "$order" "$file" "$work/old.ppm")")
      tn+=("$(seconds "$new" c "$mb" "$order" "$file" "$work/new.ppm")")
    done
    if ! cmp -s "$work/old.ppm" "$work/new.ppm"; then
      echo "$name $label: PACKED BYTES DIFFER"
      status=1
      continue
    fi
    for _ in $(seq "$runs"); do
      uo+=("$(seconds "$old" d "$work/old.ppm" "$work/old.out")")
      un+=("$(seconds "$new" d "$work/old.ppm" "$work/new.out")")
    done
    if ! cmp -s "$work/new.out" "$file" || ! cmp -s "$work/old.out" "$file"; then
      echo "$name $label: ROUND TRIP DIFFERS"
      status=1
      continue
    fi
    for dir in c d; do
      if [ "$dir" = c ]; then
        o=$(printf '%s\n' "${to[@]}" | best) n=$(printf '%s\n' "${tn[@]}" | best)
      else
        o=$(printf '%s\n' "${uo[@]}" | best) n=$(printf '%s\n' "${un[@]}" | best)
      fi
      printf '%s %s %s: old %.2f MB/s, new %.2f MB/s (%.2f x)\n' "$name" "$label" "$dir" \
        "$(echo "$bytes / 1048576 / $o" | bc -l)" "$(echo "$bytes / 1048576 / $n" | bc -l)" \
        "$(echo "$o / $n" | bc -l)"
    done
  done
done
exit "$status"
