#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
#   ./test.sh             normal build (build/)
#   ./test.sh --sanitize  ASan + UBSan build (build-sanitize/)
#   ./test.sh --tsan      ThreadSanitizer build (build-tsan/) of the tests
#                         that run the block pipeline on several threads
# Extra arguments after the options go to ctest (for example -R pieceset).
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build_dir=build-sanitize
  cmake_args+=(-DPARTEXA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

targets=()
if [ "${1:-}" = "--tsan" ]; then
  shift
  build_dir=build-tsan
  cmake_args+=(-DPARTEXA_TSAN=ON -DPARTEXA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  targets=(--target container_tests container_pipeline_tests pieceset_tests repair_tests platform_tests)
  # The pinned streams of the fast levels, the failure paths and staging
  # on several threads, the split that hashes and makes recovery pieces as
  # it cuts, and the repair that reads on two threads, unless other tests
  # are asked for.
  if [ $# -eq 0 ]; then
    set -- -R 'PipelineFailure|PipelinePinTest.*level[12678]|StagingTest.*(Thread|Pipeline)|RepairTest\.(MadeWhileSplitting|ObserverFailure|ExtendedSetInSegments|DamagedPieces|JoinRebuilds|LargerSetRandomLosses)|IntegrityTest\.(Grid|JoinWithout|Forged|Zeroed|Cancelled)|WorkerTest'
  fi
fi

scripts/deps.sh
# PARTEXA_JOBS caps the build and test jobs (default: one per core).
jobs=${PARTEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build_dir" -G Ninja -DPARTEXA_BUILD_TESTS=ON "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
export QT_QPA_PLATFORM=offscreen
# Multi-GiB tests (label "large") run on their own: ctest --test-dir build -L large
# and so do the Debian packages' (label "package"): ctest --test-dir build -L package
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE 'large|package' "$@"
