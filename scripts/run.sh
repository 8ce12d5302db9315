#!/usr/bin/env bash
# Builds saver_player and saver_shell and runs the player. Without a display
# it runs the testing mode headless and says where the screenshots are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${AEROLUME_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the two programs and the content they carry; the tests and
# benchmarks are scripts/test.sh's.
cmake --build "$build" -j "$(nproc)" --target saver_player saver_shell
player="$build/player/saver_player"
# The player runs in its own folder, as saver_shell starts it: the debug
# overlay's font lies beside it, and the testing mode writes its screenshots
# into the working folder.
cd "$(dirname "$player")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
  pictures="${XDG_PICTURES_DIR:-$HOME/Pictures}"
  mkdir -p "$pictures"
  rm -f ./"Aerolume Aircraft"[0-9][0-9].jpg
  status=0
  "$player" "/TESTINGMODE=3,1,1" "$@" || status=$?
  shopt -s nullglob
  shots=(./"Aerolume Aircraft"[0-9][0-9].jpg)
  if [ "${#shots[@]}" -eq 0 ]; then
    echo "No display: ran the testing mode, but it wrote no screenshots (exit code $status); see its log, "Aerolume Aircraft.log"" >&2
    exit 1
  fi
  mv -f "${shots[@]}" "$pictures/"
  echo "No display: ran the testing mode; the screenshots are in $pictures:"
  for shot in "${shots[@]}"; do
    echo "  ${shot#./}"
  done
  exit "$status"
else
  exec "$player" "$@"
fi
