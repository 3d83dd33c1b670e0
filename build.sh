#!/usr/bin/env bash
# One script for the project: ./build.sh deps | build | test | demo
# QUENLOR_BUILD_DIR picks the build folder; QUENLOR_SANITIZE=ON builds with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${QUENLOR_BUILD_DIR:-build}
SANITIZE=${QUENLOR_SANITIZE:-OFF}
JOBS=$(nproc)

PACKAGES=(cmake ninja-build g++ clang libclang-rt-dev pkg-config libgtest-dev libbenchmark-dev
          libx264-dev libavcodec-dev libavutil-dev libswscale-dev libyuv-dev)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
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
  cmake -S . -B "$BUILD_DIR" -G Ninja -DQUENLOR_SANITIZE="$SANITIZE" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

run_tests() {
  # The summary of ctest is the last thing printed; its exit code is ours.
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 900
}

demo() {
  "$BUILD_DIR/tools/quenlor-machine"
}

case "${1:-}" in
  deps) deps ;;
  build) deps; build ;;
  test) deps; build; run_tests ;;
  demo) deps; build; demo ;;
  *) echo "usage: $0 deps|build|test|demo" >&2; exit 2 ;;
esac
