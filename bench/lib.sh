# Shared helpers for bench/areas/*.sh (sourced by bench/run.sh).

# bench_workdir: a scratch folder for corpora and outputs, removed on exit.
bench_workdir() {
  BENCH_WORK="$(mktemp -d "${TMPDIR:-/tmp}/partexa-bench-XXXXXX")"
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

# elapsed CMD...: runs CMD once (its output discarded), prints the wall time in seconds.
elapsed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# median: the median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}

# median_seconds N CMD...: runs CMD N times, prints the median wall time in seconds.
median_seconds() {
  local n="$1"; shift
  for _ in $(seq "$n"); do elapsed "$@"; done | median
}

# corpus_text FILE: 32 MiB of C headers under /usr/include, sorted by path.
corpus_text() {
  # head closes the pipe early: under pipefail that is not a failure.
  { find /usr/include -name '*.h' -type f -print0 | sort -z | xargs -0 cat | head -c 33554432 > "$1"; } || true
}

# corpus_bin FILE: 32 MiB of programs over 100 KB under /usr/bin, sorted.
corpus_bin() {
  { find /usr/bin -maxdepth 1 -type f -size +100k -print0 | sort -z | xargs -0 cat | head -c 33554432 > "$1"; } || true
}

# ratio NAME VALUE TARGET: prints the ratio line.
ratio() {
  printf 'ratio %s: %.3f (target %s)\n' "$1" "$2" "$3"
}
