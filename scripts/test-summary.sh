#!/usr/bin/env bash
# Reports the cases of a CTest run from the JUnit files the test programs
# wrote (<build>/test-results/*.xml): how many passed, failed and were
# skipped, and the name of every case that failed. A test program that
# ended before writing its file (a crash, a timeout) is named too.
#   scripts/test-summary.sh <build folder> <label regex>
# The programs expected are those of <build>/test-programs.txt ("<label>
# <test name>" a line) whose label matches.
set -euo pipefail
build="$1"
labels="$2"
results="$build/test-results"
shopt -s nullglob
files=("$results"/*.xml)

if [ "${#files[@]}" -gt 0 ]; then
  awk '
    /<testcase / {
      name = $0; sub(/.* name="/, "", name); sub(/".*/, "", name)
      suite = $0; sub(/.* classname="/, "", suite); sub(/".*/, "", suite)
      current = suite "." name
      cases++
      if ($0 ~ /result="skipped"/) skipped++
      next
    }
    /<failure / && current != "" {
      if (!(current in failed)) { failed[current] = FILENAME; failures++ }
      next
    }
    /<\/testcase>/ { current = ""; next }
    END {
      printf "%d cases: %d passed, %d failed, %d skipped\n", cases, cases - failures - skipped, failures, skipped
      for (c in failed) {
        program = failed[c]; sub(/.*\//, "", program); sub(/\.xml$/, "", program)
        printf "  FAILED %s (%s)\n", c, program
      }
    }' "${files[@]}"
else
  echo "0 cases reported"
fi

while read -r label program; do
  if [[ "$label" =~ ^($labels)$ ]] && [ ! -f "$results/$program.xml" ]; then
    echo "  NO REPORT from $program: it ended before its last case (see its output above)"
  fi
done < "$build/test-programs.txt"
