#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, ASan and UBSan (in
# build-fuzz/) and runs each for SECONDS, adding only inputs that reach new
# coverage to fuzz/corpus/<target>/.
#
#   fuzz/run.sh SECONDS [TARGET ...]     (default: every target)
#   FUZZ_JOBS=2 fuzz/run.sh 1200         (two targets at a time)
#   FUZZ_KEEP_GOING=1 fuzz/run.sh 1200   (go on after a finding)
#
# Findings (crashes, leaks, timeouts, out-of-memory) land in
# build-fuzz/findings/<target>/; the exec counts, executions a second and
# findings are summed up in build-fuzz/summary.txt. A run stops at its first
# finding, unless FUZZ_KEEP_GOING=1: then libFuzzer runs the target in a
# child process that it starts again after each finding (-fork=1), so that
# a known finding does not end a long run. A finding becomes a regression
# seed by copying it into fuzz/corpus/<target>/ (the replay test runs it in
# every ./test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [TARGET ...]" >&2
  exit 2
fi
seconds=$1
shift
jobs=${FUZZ_JOBS:-1}
build_dir=build-fuzz
keep_going=()
if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
  keep_going=(-fork=1 -ignore_crashes=1)
fi

scripts/deps.sh clang
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARTEXA_BUILD_FUZZ=ON -DPARTEXA_SANITIZE=ON \
  -DPARTEXA_BUILD_TESTS=OFF -DPARTEXA_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "${PARTEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The corpus folder of a target: its name without the fuzz_ / _fuzz affixes.
corpus_name() { local n=${1#fuzz_}; echo "${n%_fuzz}"; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  while IFS= read -r f; do targets+=("$(basename "$f")"); done < <(
    find "$build_dir/fuzz" -maxdepth 1 -type f -perm -u+x | sort)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1 name corpus work findings log
  name=$(corpus_name "$t")
  corpus=fuzz/corpus/$name
  work=$build_dir/work/$name
  findings=$build_dir/findings/$name
  log=$build_dir/logs/$name.log
  mkdir -p "$corpus" "$work" "$findings" "$(dirname "$log")"
  rm -rf "${work:?}"/*
  # New inputs go to the scratch folder; the seeds are read from the corpus.
  local start end
  start=$(date +%s)
  "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 "${keep_going[@]}" \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1 || true
  end=$(date +%s)
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  # With -fork the parent prints "#N: cov: ..." lines instead.
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*:' "$log" | tr -d '#:' | tail -1 || true)
  # Keep only what adds coverage to the recorded corpus (an input that
  # fails while merging is a finding too).
  "$build_dir/fuzz/$t" -merge=1 -artifact_prefix="$findings/" "$corpus" "$work" >>"$log" 2>&1 || true
  echo "$name: ${execs:-?} execs in $((end - start)) s ($(( ${execs:-0} / (end - start > 0 ? end - start : 1) ))/s)," \
    "$(find "$findings" -type f | wc -l) findings, $(find "$corpus" -type f | wc -l) corpus files"
}

summary=$build_dir/summary.txt
: >"$summary"
running=0
for t in "${targets[@]}"; do
  run_one "$t" >>"$summary" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
cat "$summary"
