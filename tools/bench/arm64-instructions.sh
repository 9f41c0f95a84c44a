#!/usr/bin/env bash
# Instructions per block and per frame that MurkCoil's LV2 build runs, busy
# (noise in), on arm64 (neon and portable, counted under QEMU's user-mode
# emulation with the plug-in in tools/bench/qemu) beside x86-64 (avx2, counted
# by callgrind). Each figure is the difference between runs of one and two
# seconds of audio through the LV2 bench host, so that set-up is left out.
# Counts, not time: emulated time says nothing about a real board.
# usage: tools/bench/arm64-instructions.sh ARM64_BUILD_DIR X86_RELEASE_BUILD_DIR [BLOCK,..]   (default 16,64,512)
set -euo pipefail
arm64_dir=$(cd "${1:?usage: arm64-instructions.sh ARM64_BUILD_DIR X86_RELEASE_BUILD_DIR [BLOCK,..]}" && pwd)
x86_dir=$(cd "${2:?usage: arm64-instructions.sh ARM64_BUILD_DIR X86_RELEASE_BUILD_DIR [BLOCK,..]}" && pwd)
IFS=, read -r -a blocks <<< "${3:-16,64,512}"
rate=48000
here=$(cd "$(dirname "$0")" && pwd)
command -v qemu-aarch64 > /dev/null || { echo "qemu-aarch64 (Debian's qemu-user, which loads plug-ins) is not installed" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/insncount.so" "$here/qemu/InsnCount.c"
for dir in "$arm64_dir" "$x86_dir"; do
    cmake --build "$dir" -j "$(nproc)" --target murkcoil_lv2_bench MurkCoil_LV2 > /dev/null
done

# count ARCH SET BLOCK SECONDS: instructions of one whole bench run.
count() {
    local arch=$1 set=$2 block=$3 seconds=$4 dir bundle uri
    [[ $arch == arm64 ]] && dir=$arm64_dir || dir=$x86_dir
    bundle="$dir/MurkCoil_artefacts/Release/LV2/MurkCoil.lv2"
    uri=$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { print subject; exit }' "$bundle/manifest.ttl" | tr -d '<>')
    local bench=("$dir/tools/bench/lv2host/murkcoil_lv2_bench" --seconds "$seconds" --repeats 1 --block "$block"
                 --rates "$rate" --bundle "$bundle" "MC=$uri")
    if [[ $arch == arm64 ]]; then
        MURKCOIL_SIMD=$set MURKCOIL_BENCH_LV2_PATH=/nonexistent \
            qemu-aarch64 -plugin "$work/insncount.so" -d plugin -D "$work/log" "${bench[@]}" > /dev/null 2>&1
        sed -n 's/^instructions //p' "$work/log"
    else
        MURKCOIL_SIMD=$set MURKCOIL_BENCH_LV2_PATH=/nonexistent \
            valgrind --tool=callgrind --callgrind-out-file=/dev/null "${bench[@]}" 2>&1 > /dev/null |
            sed -n 's/.*Collected : *//p'
    fi
}

printf '%-22s' "instructions"
for block in "${blocks[@]}"; do printf '%14s%12s' "block $block" "frame"; done
printf '\n'
for target in arm64:neon arm64:portable x86-64:avx2; do
    arch=${target%%:*} set=${target#*:}
    printf '%-22s' "$arch $set"
    for block in "${blocks[@]}"; do
        one=$(count "$arch" "$set" "$block" 1)
        two=$(count "$arch" "$set" "$block" 2)
        awk -v a="$one" -v b="$two" -v blk="$block" -v r="$rate" \
            'BEGIN { per = (b - a) / (r / blk); printf "%14.0f%12.1f", per, per / blk }'
    done
    printf '\n'
done
