#!/usr/bin/env bash
# One script for the project: ./build.sh deps | build | test | demo | fuzz | soak | windows |
# format-check | format
# QUENLOR_BUILD_DIR picks the build folder; QUENLOR_SANITIZE=ON builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, QUENLOR_TSAN=ON with
# ThreadSanitizer; QUENLOR_TEST_FILTER runs only the tests it matches;
# QUENLOR_BUILD_TYPE picks the CMake build type (RelWithDebInfo by default);
# QUENLOR_JOBS the parallel jobs (all cores by default); QUENLOR_CMAKE_ARGS
# adds CMake options (e.g. -DQUENLOR_BUILD_BENCHMARKS=OFF) and QUENLOR_TARGETS
# builds only the targets it names.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${QUENLOR_BUILD_DIR:-build}
SANITIZE=${QUENLOR_SANITIZE:-OFF}
TSAN=${QUENLOR_TSAN:-OFF}
BUILD_TYPE=${QUENLOR_BUILD_TYPE:-RelWithDebInfo}
JOBS=${QUENLOR_JOBS:-$(nproc)}

PACKAGES=(cmake ninja-build g++ clang libclang-rt-dev pkg-config libgtest-dev libbenchmark-dev
          libx264-dev x264 libavcodec-dev libavutil-dev libswscale-dev libyuv-dev python3
          libx11-dev libxext-dev libxdamage-dev libxfixes-dev xvfb x11-xserver-utils libpng-dev
          libshaderc-dev glslc libvulkan-dev mesa-vulkan-drivers)
# The Windows build: the cross compiler, GoogleTest's sources to build for
# it, Wine to run the tests, an X server for Wine's Direct3D and ffmpeg to
# decode what the Windows host wrote.
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb ffmpeg)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return
  fi
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
  # shellcheck disable=SC2086 # word splitting of the option and target lists is meant
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DQUENLOR_SANITIZE="$SANITIZE" \
    -DQUENLOR_TSAN="$TSAN" ${QUENLOR_CMAKE_ARGS:-} >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" -j "$JOBS" ${QUENLOR_TARGETS:+--target $QUENLOR_TARGETS}
}

run_tests() {
  # The summary of ctest is the last thing printed; its exit code is ours.
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 900 \
    ${QUENLOR_TEST_FILTER:+-R "$QUENLOR_TEST_FILTER"}
}

# Fuzzing campaigns: QUENLOR_FUZZ_SECONDS per target (60 by default). Found
# inputs are kept in the build's corpus; crashes stop the run.
fuzz() {
  local dir=build-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DQUENLOR_BUILD_FUZZERS=ON -DQUENLOR_BUILD_TESTS=OFF \
    -DQUENLOR_BUILD_BENCHMARKS=OFF -DQUENLOR_BUILD_TOOLS=OFF >/dev/null
  # Only the fuzzers and their seed maker: the libraries built for fuzzing are
  # instrumented, and nothing else is meant to link them.
  cmake --build "$dir" -j "$JOBS" --target annexb_fuzzer sps_color_info_fuzzer make_fuzz_seeds
  mkdir -p "$dir/seeds"
  "$dir/fuzz/make_fuzz_seeds" "$dir/seeds"
  for target in annexb_fuzzer sps_color_info_fuzzer; do
    mkdir -p "$dir/corpus/$target"
    "$dir/fuzz/$target" fuzz/regressions/* >/dev/null 2>&1 || { echo "$target: a regression input fails"; exit 1; }
    # A crash fails the pipeline; under -e and pipefail the script would end
    # right there, before saying which target found what.
    set +e
    "$dir/fuzz/$target" -max_total_time="${QUENLOR_FUZZ_SECONDS:-60}" -print_final_stats=1 \
      -artifact_prefix="$dir/" "$dir/corpus/$target" "$dir/seeds" 2>&1 | grep -E "^(Done|stat::number_of_executed_units)|SUMMARY|ERROR"
    local fuzzer_status=${PIPESTATUS[0]}
    set -e
    test "$fuzzer_status" -eq 0 || { echo "$target found a failing input (see $dir/)"; exit 1; }
  done
}

# The random-fault soak: bitmaps and capture with faults and user events for
# QUENLOR_SOAK_SECONDS (an hour by default); it ends with its memory and
# stall figures and fails when what must hold did not.
soak() {
  QUENLOR_TARGETS=quenlor_soak build
  QUENLOR_SOAK_SECONDS="${QUENLOR_SOAK_SECONDS:-3600}" "$BUILD_DIR/tests/soak/quenlor_soak"
}

# The library, quenlor-encode.exe and the pure suites for 64-bit Windows,
# cross-compiled with mingw-w64; the suites run under Wine in a prefix of
# the build folder.
windows() {
  local dir=${QUENLOR_BUILD_DIR:-build-windows}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  # A prefix a Windows host points CMAKE_PREFIX_PATH at.
  cmake --install "$dir" --prefix "$dir/install" >/dev/null
  echo "Installed the Windows build into $dir/install"
  # Wine's loader sometimes trips an ld.so assertion while a test process
  # exits, after the test itself has passed; such a run is tried again.
  # Wine's Direct3D needs an X screen: the whole run shares one of its own,
  # and a Wine server left from an earlier run (holding an older screen) is
  # stopped first.
  if [ -d "$dir/wine-prefix" ]; then WINEPREFIX="$PWD/$dir/wine-prefix" wineserver -k 2>/dev/null || true; fi
  env -u DISPLAY tests/windows/WithDisplay.sh \
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 600 --repeat until-pass:3
  # The platform contracts that Wine does not keep, each with its reason.
  echo "Skipped under Wine:"
  cat "$dir"/tests/windows/skipped-under-wine/*.txt
}

# The format check: clang-format's verdict (.clang-format) on the lines that a
# change touches, since QUENLOR_FORMAT_BASE (by default where HEAD left
# origin/main, or the commit before HEAD on main itself). `format` rewrites
# those lines in place. Cheap: it reads the changed files only.
FORMAT_PACKAGES=(clang-format git)

format_base() {
  local base=${QUENLOR_FORMAT_BASE:-$(git merge-base HEAD origin/main 2>/dev/null || true)}
  if [ -z "$base" ] || [ "$(git rev-parse "$base")" = "$(git rev-parse HEAD)" ]; then base=HEAD~1; fi
  echo "$base"
}

format_check() {
  local base changes
  base=$(format_base)
  changes=$(git clang-format --quiet --diff "$base" -- '*.c' '*.cpp' '*.h')
  if [ -n "$changes" ]; then
    echo "$changes"
    echo "The lines above, changed since $base, are not formatted: ./build.sh format rewrites them." >&2
    exit 1
  fi
  echo "Formatted: every C and C++ line changed since $base."
}

# The main job: five seconds of the default machine's desktop, captured by the
# encoder itself on the (emulated) GPU, to quenlor-demo.h264. The machine's
# monitor shows the X screen when DISPLAY names one that opens, else the
# synthetic desktop.
demo() {
  "$BUILD_DIR/tools/quenlor-machine" default
  echo
  if [ -n "${DISPLAY:-}" ] && xset -display "$DISPLAY" q >/dev/null 2>&1; then
    echo "Capturing the X screen on $DISPLAY (the default machine's monitor shows it) for five seconds:"
  else
    echo "Capturing the default machine's synthetic desktop for five seconds${DISPLAY:+ ($DISPLAY does not open)}:"
  fi
  "$BUILD_DIR/tools/quenlor-encode" --capture --fps 30 --bitrate 8000000 --keyint 2 --seconds 5 \
    -o quenlor-demo.h264
  echo
  echo "Where selection matters: on hybrid-laptop the monitor's integrated GPU comes before the better discrete one:"
  "$BUILD_DIR/tools/quenlor-encode" --machine hybrid-laptop --monitor 0 --size 640x360 --frames 10 \
    -o "${TMPDIR:-/tmp}/quenlor-hybrid.h264" | grep '^encoder:'
}

case "${1:-}" in
  deps) deps "${PACKAGES[@]}" ;;
  build) deps "${PACKAGES[@]}"; build ;;
  test) deps "${PACKAGES[@]}"; build; run_tests ;;
  demo) deps "${PACKAGES[@]}"; build; demo ;;
  fuzz) deps "${PACKAGES[@]}"; fuzz ;;
  soak) deps "${PACKAGES[@]}"; soak ;;
  windows) deps "${WINDOWS_PACKAGES[@]}"; windows ;;
  format-check) deps "${FORMAT_PACKAGES[@]}"; format_check ;;
  format) deps "${FORMAT_PACKAGES[@]}"; git clang-format --quiet "$(format_base)" -- '*.c' '*.cpp' '*.h' ;;
  *) echo "usage: $0 deps|build|test|demo|fuzz|soak|windows|format-check|format" >&2; exit 2 ;;
esac
