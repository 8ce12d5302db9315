#!/usr/bin/env bash
# Builds everything and runs every test: the unit, gl and slow tests headless,
# the gui tests under a private Xvfb, then the unit tests again built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh            everything
#   SKIP_SANITIZE=1 scripts/test.sh   without the sanitizer build
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="$(nproc)"
build="${AEROLUME_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

# Tests never see the user's display or sound device.
export MESA_SHADER_CACHE_DISABLE=true
export SDL_AUDIODRIVER=dummy
status=0
( unset DISPLAY WAYLAND_DISPLAY
  ctest --test-dir "$build" -LE gui --output-on-failure -j "$jobs" ) || status=1

if ctest --test-dir "$build" -L gui -N | grep -q "Total Tests: [1-9]"; then
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" -L gui --output-on-failure || status=1
fi

if [ -z "${SKIP_SANITIZE:-}" ]; then
  asan="${build}-sanitize"
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAEROLUME_SANITIZE=ON -DAEROLUME_BENCH=OFF
  cmake --build "$asan" -j "$jobs" --target unit_tests
  ( unset DISPLAY WAYLAND_DISPLAY
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$asan" -L unit --output-on-failure -j "$jobs" ) || status=1
fi
exit $status
