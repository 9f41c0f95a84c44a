#!/usr/bin/env bash
# Speed of MurkCoil busy and idle, and next to it the Linux LV2 reverbs
# (Dragonfly Plate and Room, GxZita rev1, Calf Reverb) under one host, all in
# one run. States figures; asserts nothing (shared machines are noisy: compare
# the ratios, not the absolute numbers). `make bench` installs the peers first
# (tools/install-deps.sh bench).
# usage: tools/bench/run.sh RELEASE_BUILD_DIR
# env: MURKCOIL_BENCH_SECONDS (audio per measurement, default 10; ten times
#      that for the LV2 idle measurement),
#      MURKCOIL_BENCH_REPEATS (best of, default 3),
#      MURKCOIL_BENCH_SETTLE (silence before idle is measured, default 20 s:
#      the default 2.5 s decay falls under the sleeping level in about 17 s)
set -euo pipefail
release_dir=$(cd "${1:?usage: run.sh RELEASE_BUILD_DIR}" && pwd)
seconds=${MURKCOIL_BENCH_SECONDS:-10}
repeats=${MURKCOIL_BENCH_REPEATS:-3}
settle=${MURKCOIL_BENCH_SETTLE:-20}

bundle="$release_dir/MurkCoil_artefacts/Release/LV2/MurkCoil.lv2"
processor_bench="$release_dir/tools/bench/processor/murkcoil_processor_bench"
lv2_bench="$release_dir/tools/bench/lv2host/murkcoil_lv2_bench"
dsp_bench="$release_dir/tools/bench/murkcoil_dsp_bench"

targets=()
[ -x "$processor_bench" ] || targets+=(murkcoil_processor_bench)
[ -x "$lv2_bench" ] || targets+=(murkcoil_lv2_bench)
[ -x "$release_dir/tools/bench/fp/murkcoil_fp_bench" ] || targets+=(murkcoil_fp_bench)
[ -f "$bundle/manifest.ttl" ] || targets+=(MurkCoil_LV2)
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$release_dir" -j "$(nproc)" --target "${targets[@]}"
fi

# The subject declared "a lv2:Plugin" in the built bundle's manifest.
uri=$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { print subject; exit }' "$bundle/manifest.ttl" | tr -d '<>')

echo "MurkCoil benchmark: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "best of $repeats runs of $seconds s of stereo audio; CPU time of one thread"
echo
fp_bench="$release_dir/tools/bench/fp/murkcoil_fp_bench"
if [ -x "$fp_bench" ]; then
    echo "== This CPU's ceiling: independent double multiplications per register width =="
    "$fp_bench"
    echo
fi

echo "== MurkCoil processor: processBlock on stereo blocks of 512 frames, busy and idle =="
"$processor_bench" "$seconds" "$repeats" "$settle" 2> >(grep -v '^JUCE v' >&2)

echo
echo "== MurkCoil processor, busy, on each instruction set forced (MURKCOIL_SIMD) =="
echo "(the line above used the best set this CPU has; every set gives the same bits)"
for isa in sse2 avx2 avx512; do
    echo "-- $isa"
    MURKCOIL_SIMD=$isa "$processor_bench" "$seconds" "$repeats" busy 2> >(grep -v '^JUCE v' >&2)
done

if [ -x "$dsp_bench" ]; then
    echo
    echo "== MurkCoil DSP alone (no host, no buffers) =="
    "$dsp_bench" "$seconds" "$repeats"
fi

denormal_bench="$release_dir/tools/bench/denormal/murkcoil_denormal_bench"
if [ -x "$denormal_bench" ]; then
    echo
    echo "== Tail and silence against a busy signal (denormals) =="
    "$denormal_bench" "$seconds" 2> >(grep -v '^JUCE v' >&2)
fi

peers=(
    "Dragonfly Plate=urn:dragonfly:plate"
    "GxZita rev1=http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo"
    "Calf Reverb=http://calf.sourceforge.net/plugins/Reverb"
    "Dragonfly Room=urn:dragonfly:room"
)
table=$(mktemp)
idle_table=$(mktemp)
trap 'rm -f "$table" "$idle_table"' EXIT
status=0

echo
echo "== LV2 plug-ins under one lilv host, stereo blocks of 512 frames: busy (noise bursts in) =="
"$lv2_bench" --seconds "$seconds" --repeats "$repeats" --bundle "$bundle" \
    "MurkCoil=$uri" "${peers[@]}" | tee "$table" || status=$?

# Idle costs little, so a measurement of the same length is short enough for
# one interruption of the machine to skew it: ten times the audio.
idle_seconds=$(awk -v s="$seconds" 'BEGIN { print s * 10 }')
echo
echo "== The same, idle: silence in after a second of material and ${settle}s of silence for the tail; ${idle_seconds}s measured =="
"$lv2_bench" --idle "$settle" --seconds "$idle_seconds" --repeats "$repeats" --bundle "$bundle" \
    "MurkCoil=$uri" "${peers[@]}" | tee "$idle_table" || status=$?

ratios() {
    awk '
        NR == 1 || $(NF - 1) !~ /x$/ { next }
        {
            rate = $1; speed = $(NF - 1); sub(/x$/, "", speed)
            name = $2; for (i = 3; i <= NF - 3; ++i) name = name " " $i
            if (name == "MurkCoil") mc[rate] = speed; else { other[rate, name] = speed; names[name] = 1; rates[rate] = 1 }
        }
        END {
            for (r in rates) for (n in names)
                if ((r, n) in other && r in mc && other[r, n] > 0)
                    printf "%-8s MurkCoil vs %-15s %.2f\n", r, n, mc[r] / other[r, n]
        }' "$1" | sort -n -k1,1 -k4
}

echo
echo "== Ratios, busy (MurkCoil's speed / the other's; 1.00 or more: MurkCoil is at least as fast) =="
ratios "$table"
echo
echo "== Ratios, idle =="
ratios "$idle_table"
echo
echo "== MurkCoil idle against busy under the LV2 host (how many times cheaper idle is) =="
awk '
    FNR == 1 || $2 != "MurkCoil" || $(NF - 1) !~ /x$/ { next }
    { speed = $(NF - 1); sub(/x$/, "", speed); if (FILENAME == ARGV[1]) busy[$1] = speed; else idle[$1] = speed }
    END { for (r in busy) if (r in idle && busy[r] > 0) printf "%-8s %.1fx\n", r, idle[r] / busy[r] }' "$table" "$idle_table" | sort -n
exit $status
