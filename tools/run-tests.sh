#!/usr/bin/env bash
# Builds the sanitizer variants of the unit tests, then runs the whole suite
# (plain build, ASan+UBSan, TSan) through one ctest run, whose summary ends
# the output.
set -euo pipefail
test_dir=$1
jobs=${2:-2}
build_root=$(dirname "$test_dir")
src=$(pwd)

pairs=""
for kind in asan tsan; do
    case $kind in asan) flavour=address ;; tsan) flavour=thread ;; esac
    dir="$build_root/$kind"
    stage_start=$(date +%s)
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DMURKCOIL_SANITIZE=$flavour > /dev/null
    cmake --build "$dir" -j "$jobs" --target murkcoil_sanitized_tests
    echo "[$kind build: $(( $(date +%s) - stage_start )) s]"
    pairs="$pairs;$kind=$(cd "$dir" && pwd)"
done

# On x86-64 the arm64 build too (Release, as its package ships), whose
# tests this tree runs under emulation (label arm64).
arm64=""
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    dir="$build_root/arm64"
    stage_start=$(date +%s)
    cmake -S "$src" -B "$dir" --toolchain "$src/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$dir" -j "$jobs"
    echo "[arm64 build: $(( $(date +%s) - stage_start )) s]"
    arm64=$(cd "$dir" && pwd)
fi

cmake -S "$src" -B "$test_dir" "-DMURKCOIL_SANITIZER_BUILDS=${pairs#;}" "-DMURKCOIL_ARM64_BUILD=$arm64" > /dev/null
cd "$test_dir"
exec ctest --output-on-failure -j "$jobs"
