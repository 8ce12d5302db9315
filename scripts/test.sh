#!/usr/bin/env bash
# Builds the programs and runs every test: the gl and slow tests and the
# Windows API check headless, the gui tests under a private Xvfb, and the unit
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer. Each test
# program is compiled once: the unit tests only in the sanitizer build, the
# others only in the plain one.
#   scripts/test.sh            everything
#   SKIP_SANITIZE=1 scripts/test.sh   the unit tests in the plain build instead
#                                     (the default below four cores)
#   SANITIZE=1 scripts/test.sh        the sanitizer build on any machine
# Each test program runs as one process (large ones as a few shards), its
# cases one after another; after each run the cases are counted and every
# failed case is named (scripts/test-summary.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="$(nproc)"
build="${AEROLUME_BUILD_DIR:-$root/build}"
started=$SECONDS
phase() {
  echo "== $1 ($(( (SECONDS - started) / 60 )) min since start)"
}

phase "build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build compiles most of the tree again, at about 1.6 times the
# cost: on a machine of fewer than four cores it would double the run, so
# there the unit tests run in the plain build (SANITIZE=1 keeps the sanitizer
# build anyway).
if [ -z "${SKIP_SANITIZE:-}" ] && [ -z "${SANITIZE:-}" ] && [ "$jobs" -lt 4 ]; then
  echo "== $jobs cores: the unit tests run in the plain build, without the sanitizer build (SANITIZE=1 adds it)"
  SKIP_SANITIZE=1
fi
plain_labels="gl|slow"
targets=(saver_player saver_shell gl_tests slow_tests gui_tests benchmarks)
if [ -n "${SKIP_SANITIZE:-}" ]; then
  plain_labels="unit|gl|slow"
  targets+=(unit_tests)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Tests never see the user's display or sound device.
export MESA_SHADER_CACHE_DISABLE=true
export SDL_AUDIODRIVER=dummy
status=0

# run_tests <build> <labels> <command...>: the command (a ctest run of that
# build, behind a launcher where one is needed) writes fresh JUnit files,
# then the cases of the labels given are counted.
run_tests() {
  local dir="$1" labels="$2"
  shift 2
  rm -rf "$dir/test-results"
  mkdir -p "$dir/test-results"
  local result=0
  "$@" || result=1
  bash "$root/scripts/test-summary.sh" "$dir" "$labels" || result=1
  return $result
}

phase "tests without a display"
( unset DISPLAY WAYLAND_DISPLAY
  run_tests "$build" "$plain_labels" ctest --test-dir "$build" --output-on-failure \
    -L "^($plain_labels|check)$" -j "$jobs" ) || status=1

if ctest --test-dir "$build" -L gui -N | grep -q "Total Tests: [1-9]"; then
  phase "gui tests"
  run_tests "$build" gui xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure -L gui || status=1
fi

if [ -z "${SKIP_SANITIZE:-}" ]; then
  phase "sanitizer build"
  asan="${build}-sanitize"
  # -O1: the sanitizers' own advice, and the tests run several times faster
  # than at -O0; line tables give their reports file and line.
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DAEROLUME_SANITIZE=ON -DAEROLUME_BENCH=OFF
  cmake --build "$asan" -j "$jobs" --target unit_tests
  phase "unit tests under the sanitizers"
  ( unset DISPLAY WAYLAND_DISPLAY
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt"
    # Half as many at once on a machine of four cores or more: instrumented
    # code runs several times slower, and the shader compilers' processor
    # limits and the effects' build time are bounds of the programs
    # themselves, which a machine loaded past its cores by instrumented tests
    # reaches with legitimate shaders.
    run_tests "$asan" unit ctest --test-dir "$asan" --output-on-failure -L unit -j "$(( jobs > 3 ? (jobs + 1) / 2 : jobs ))" ) || status=1
fi
phase "done (status $status)"
exit $status
