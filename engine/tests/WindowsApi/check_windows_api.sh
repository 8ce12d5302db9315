#!/usr/bin/env bash
# Compiles every engine, player and shell source against mingw-w64's own
# Windows, Direct3D 9 and D3DX 9 headers (syntax only), so that these
# programs use the Windows API only as Windows declares it: no Linux or POSIX
# header, no header of our platform layer that Windows lacks, every
# declaration reached through the header where Windows has it.
#
# check_windows_api.sh COMPILER SOURCE_DIR BUILD_DIR STUB_DIR THIRD_PARTY_DIR [INCLUDE_DIR...]
#   COMPILER         the mingw-w64 C++ compiler (x86_64-w64-mingw32-g++-posix)
#   SOURCE_DIR       the repository
#   BUILD_DIR        the build tree; of the INCLUDE_DIRs only folders in it
#                    (generated headers) and the programs' own source folders
#                    are used, never the platform layer's headers
#   STUB_DIR         declarations that mingw-w64 lacks (dxerr.h)
#   THIRD_PARTY_DIR  links to the headers of the libraries the engine may use
#                    (TinyXML, Boost, protobuf, pugixml, nlohmann-json, ...),
#                    without the rest of the Linux system headers
#   INCLUDE_DIR      include folders of the engine and player targets
set -uo pipefail

if [ $# -lt 5 ]; then
  echo "usage: $0 COMPILER SOURCE_DIR BUILD_DIR STUB_DIR THIRD_PARTY_DIR [INCLUDE_DIR...]" >&2
  exit 2
fi
compiler=$1 source_dir=$2 build_dir=$3 stub_dir=$4 third_party_dir=$5
shift 5

if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "$compiler is not installed: scripts/install-deps.sh installs it (g++-mingw-w64-x86-64-posix)." >&2
  exit 1
fi

flags=(-std=c++20 -fsyntax-only
  -I"$source_dir/engine/include" -I"$source_dir/engine/src"
  -I"$source_dir/player/src" -I"$source_dir/shell/src")
# Generated headers (protobuf's, for one) from the build tree; every other
# folder of the targets (our platform/include, /usr/include/...) stays out.
for dir in "$@"; do
  case "$dir" in
    "$build_dir"/*) [ -d "$dir" ] && flags+=(-I"$dir") ;;
  esac
done
# POSIX headers that mingw-w64 has and Windows lacks stop with an error.
flags+=(-I"$stub_dir" -I"$(cd "$(dirname "$0")" && pwd)/unavailable" -I"$third_party_dir")
[ -d /usr/include/luajit-2.1 ] && flags+=(-I/usr/include/luajit-2.1)

mapfile -t sources < <(cd "$source_dir" && find engine/src player/src shell/src -name '*.cpp' 2>/dev/null | sort)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources found under $source_dir" >&2
  exit 1
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/windows-api-check.XXXXXX")
trap 'rm -rf "$logs"' EXIT

# The flags go to the compiler through a response file, one quoted
# argument a line.
for flag in "${flags[@]}"; do
  flag=${flag//\\/\\\\}
  printf '"%s"\n' "${flag//\"/\\\"}"
done > "$logs/flags"

export compiler source_dir logs
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c '
  log="$logs/$(printf %s "$1" | tr / _).log"
  cd "$source_dir" && "$compiler" @"$logs/flags" "$1" > "$log" 2>&1 || mv "$log" "$log.failed"
' check

failed=0
for source in "${sources[@]}"; do
  log="$logs/$(printf %s "$source" | tr / _).log.failed"
  if [ -f "$log" ]; then
    failed=$((failed + 1))
    echo "---- $source"
    head -n 40 "$log"
  fi
done
echo "$((${#sources[@]} - failed)) of ${#sources[@]} sources compile against the Windows headers"
[ "$failed" -eq 0 ]
