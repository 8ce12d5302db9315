#!/usr/bin/env bash
# Builds saver_player and runs it. Without a display it runs the testing mode
# headless and says where the screenshots are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${AEROLUME_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
player="$build/player/saver_player"
if [ ! -x "$player" ]; then
  echo "saver_player is not built yet: the build above holds the platform layer and its tests."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
  pictures="${XDG_PICTURES_DIR:-$HOME/Pictures}"
  "$player" "/TESTINGMODE=3,1,1" "$@"
  echo "No display: ran the testing mode; the screenshots are in $pictures"
else
  exec "$player" "$@"
fi
