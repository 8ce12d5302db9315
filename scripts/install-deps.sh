#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the programs and the tests
# need, when any of them is missing. Does nothing when everything is there.
# Runs apt-get as root directly, through sudo otherwise; never prompts.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache git
  # the check that the engine, player and shell compile against mingw-w64's
  # Windows headers (syntax only; nothing is built for Windows)
  g++-mingw-w64-x86-64-posix
  # fuzz targets (libFuzzer) and the sanitizer runtime
  clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # windows, input, sound output, OpenGL and EGL (Mesa's software renderer)
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libx11-dev
  # monitors' EDID names through RandR
  libxrandr-dev
  # dialogs, message boxes, tray
  libgtk-3-dev
  # power calls: logind over D-Bus through GIO
  libglib2.0-dev
  # picture files
  libjpeg62-turbo-dev libpng-dev
  # vertex-cache and vertex-fetch order of meshes (D3DXOptimizeFaces/Vertices)
  libmeshoptimizer-dev
  # content generator: glyphs from the DejaVu fonts (core has Sans, Sans Mono
  # and Serif Bold; extra has the Serif Condensed Bold of the pictures)
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  # HLSL through glslang and SPIRV-Cross
  glslang-dev glslang-tools spirv-cross libspirv-cross-c-shared-dev spirv-headers
  # music decoding
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # engine libraries
  libluajit-5.1-dev libprotobuf-dev protobuf-compiler libtinyxml-dev
  libpugixml-dev nlohmann-json3-dev libboost-dev
  libogg-dev libvorbis-dev libcurl4-openssl-dev
  # encodings (iconv lives in libc; the locales give the C.UTF-8 tables)
  locales
  # gui tests: a virtual X server and synthetic input
  xvfb xauth xdotool x11-utils
  # WinInet: the system's certificate store (without it no HTTPS request of
  # the programs can succeed); the tests' loopback TLS server (openssl s_server)
  ca-certificates openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
