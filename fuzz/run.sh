#!/usr/bin/env bash
# Runs a fuzz campaign: every libFuzzer target for SECONDS seconds on a copy of
# its seed corpus, then lists what crashed, hung or leaked, with the inputs.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Builds the libFuzzer configuration first when needed (clang, every library
# instrumented; see AEROLUME_FUZZ in CMakeLists.txt) in its own folder, by
# default build-fuzz beside the sources. Environment:
#   FUZZ_BUILD_DIR  the build folder (default <source>/build-fuzz)
#   FUZZ_JOBS       targets that run at once (default 2)
#   FUZZ_BUILD_JOBS parallel compile jobs (default 4)
# The seed corpora are never written: new inputs and findings go to
# <build>/campaign/<target>/. A finding's input belongs in the target's seed
# corpus once the fault is mended. Exit status 1 when anything was found.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$source_dir/build-fuzz}
jobs=${FUZZ_JOBS:-2}
build_jobs=${FUZZ_BUILD_JOBS:-4}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAEROLUME_FUZZ=ON -DAEROLUME_BENCH=OFF
fi
nice cmake --build "$build_dir" --target fuzzers -j "$build_jobs"

list="$build_dir/fuzzers.txt"
if [ ! -f "$list" ]; then
  echo "$list is missing: is $build_dir configured with -DAEROLUME_FUZZ=ON?" >&2
  exit 2
fi

campaign="$build_dir/campaign"
mkdir -p "$campaign"

# One target: a fresh copy of its seeds, then libFuzzer until the time is up
# or the first finding.
run_target() {
  local name=$1 program=$2 corpus=$3
  local work="$campaign/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings" "$work/tmp" "$work/registry"
  if [ -d "$corpus" ]; then
    cp -r "$corpus/." "$work/corpus/"
  fi
  (
    cd "$work"
    # Inputs are picked less the longer they run: a seed that makes
    # megabytes (a meta text at its output limit) costs a hundred times an
    # ordinary input and would otherwise take most of the campaign.
    # The timeout sits above the programs' own bounds as this build counts
    # them: the sandboxes count this build's processor time at a tenth of the
    # plain rate, so a unit script stopped at its 20 M-instruction setup
    # budget has run ~20 s here (2 s in the product); only what no bound
    # stops reaches 60 s.
    TMPDIR="$work/tmp" AEROLUME_REGISTRY="$work/registry" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS="suppressions=$source_dir/scripts/lsan-suppressions.txt" \
      nice "$program" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -entropic_scale_per_exec_time=1 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log.txt" 2>&1 || true
  )
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | tail -1 | grep -o '[0-9]*$' || true)
  echo "$name: ${runs:-?} runs, $(find "$work/findings" -type f | wc -l) findings"
}

targets=()
programs=()
corpora=()
while read -r name program corpus; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ]; then
    wanted=0
    for t in "$@"; do [ "$t" = "$name" ] && wanted=1; done
    [ $wanted -eq 1 ] || continue
  fi
  if [ ! -x "$program" ]; then
    echo "$name: $program was not built" >&2
    exit 2
  fi
  targets+=("$name")
  programs+=("$program")
  corpora+=("$corpus")
done <"$list"

if [ ${#targets[@]} -eq 0 ]; then
  echo "no such target; the targets are:" >&2
  cut -d' ' -f1 "$list" >&2
  exit 2
fi

echo "Fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for i in "${!targets[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "${targets[$i]}" "${programs[$i]}" "${corpora[$i]}" &
  running=$((running + 1))
done
wait

found=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  work="$campaign/$name"
  for input in "$work"/findings/*; do
    [ -f "$input" ] || continue
    found=1
    echo
    echo "== $name: $(basename "$input")"
    echo "   input: $input"
    echo "   replay: ${programs[$i]} $input"
    grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY:' "$work/log.txt" |
      sed 's/^/   /' || true
  done
done
if [ $found -eq 0 ]; then
  echo "No findings. Logs: $campaign/<target>/log.txt"
  exit 0
fi
echo
echo "Logs: $campaign/<target>/log.txt"
exit 1
