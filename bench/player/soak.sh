#!/bin/sh
# The soak run of saver_player's testing mode: resident memory at every
# simulated 10 minutes; fails when the end is more than 10% above the figure
# at a twenty-fourth of the run (one simulated hour of 24). Default: 24 simulated hours at graphics quality 4 on
# a 1920x1080 desktop (on llvmpipe that takes a day or more of wall time).
# A shortened run takes its screenshots closer together, e.g. half a
# simulated hour with a shot every simulated minute:
#   bench/player/soak.sh 0.5 4 1920x1080 build 60
#
# Usage: bench/player/soak.sh [hours] [quality] [WIDTHxHEIGHT] [build folder] [seconds between shots]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${4:-$here/build}
cmake --build "$build" --target show_soak saver_player
exec "$build/bench/player/show_soak" "${1:-24}" "${2:-4}" "${3:-1920x1080}" "${5:-600}"
