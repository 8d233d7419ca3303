#!/usr/bin/env bash
# Builds Release and runs one benchmark area beside its peer tools.
#   bench/run.sh AREA      (areas: the bench/areas/*.sh scripts)
# Prints one "name: value" line per figure, then "ratio NAME: X (target T)".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
area="${1:-}"
if [ -z "$area" ] || [ ! -f "$root/bench/areas/$area.sh" ]; then
  echo "usage: bench/run.sh AREA" >&2
  echo "areas: $(cd "$root/bench/areas" 2>/dev/null && ls *.sh 2>/dev/null | sed 's/\.sh$//' | tr '\n' ' ')" >&2
  exit 2
fi
"$root/scripts/deps.sh" bc bzip2 xz-utils gzip openssl >&2
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPARTEXA_BUILD_BENCH=ON -DPARTEXA_BUILD_TESTS=OFF -DPARTEXA_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2
export PARTEXA_ROOT="$root" PARTEXA_BUILD="$build"
source "$root/bench/lib.sh"
source "$root/bench/areas/$area.sh"
