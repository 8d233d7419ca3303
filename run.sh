#!/usr/bin/env bash
# Installs what is missing, builds and starts Partexa.
#   ./run.sh              opens the window
#   ./run.sh ARGS...      runs the command-line front end with ARGS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
# Only the two programs (and their message catalogue): the tests and fuzz
# replays are ./test.sh's.
targets=(partexa-cli)
[ -d build/app ] && targets+=(partexa)
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >&2

if [ $# -gt 0 ]; then
  exec build/cli/partexa-cli "$@"
fi
if [ -x build/app/partexa ]; then
  exec build/app/partexa
fi
exec build/cli/partexa-cli --help
