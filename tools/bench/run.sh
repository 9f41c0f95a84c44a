#!/usr/bin/env bash
# Speed of MurkCoil, and next to it Dragonfly Room and Calf Reverb as LV2
# plug-ins under one host, all in one run. States figures; asserts nothing
# (shared machines are noisy: compare the ratios, not the absolute numbers).
# usage: tools/bench/run.sh RELEASE_BUILD_DIR
# env: MURKCOIL_BENCH_SECONDS (audio per measurement, default 10),
#      MURKCOIL_BENCH_REPEATS (best of, default 3)
set -euo pipefail
release_dir=$(cd "${1:?usage: run.sh RELEASE_BUILD_DIR}" && pwd)
seconds=${MURKCOIL_BENCH_SECONDS:-10}
repeats=${MURKCOIL_BENCH_REPEATS:-3}

bundle="$release_dir/MurkCoil_artefacts/Release/LV2/MurkCoil.lv2"
processor_bench="$release_dir/tools/bench/processor/murkcoil_processor_bench"
lv2_bench="$release_dir/tools/bench/lv2host/murkcoil_lv2_bench"
dsp_bench="$release_dir/tools/bench/murkcoil_dsp_bench"

targets=()
[ -x "$processor_bench" ] || targets+=(murkcoil_processor_bench)
[ -x "$lv2_bench" ] || targets+=(murkcoil_lv2_bench)
[ -f "$bundle/manifest.ttl" ] || targets+=(MurkCoil_LV2)
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$release_dir" -j "$(nproc)" --target "${targets[@]}"
fi

# The subject declared "a lv2:Plugin" in the built bundle's manifest.
uri=$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { print subject; exit }' "$bundle/manifest.ttl" | tr -d '<>')

echo "MurkCoil benchmark: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "best of $repeats runs of $seconds s of stereo audio; CPU time of one thread"
echo
echo "== MurkCoil processor: processBlock on stereo blocks of 512 frames =="
"$processor_bench" "$seconds" "$repeats" 2> >(grep -v '^JUCE v' >&2)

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

echo
echo "== LV2 plug-ins under one lilv host, stereo blocks of 512 frames =="
table=$(mktemp)
trap 'rm -f "$table"' EXIT
status=0
"$lv2_bench" --seconds "$seconds" --repeats "$repeats" --bundle "$bundle" \
    "MurkCoil=$uri" \
    "Dragonfly Room=urn:dragonfly:room" \
    "Calf Reverb=http://calf.sourceforge.net/plugins/Reverb" | tee "$table" || status=$?

echo
echo "== Ratios (MurkCoil's speed / the other's; 1.00 or more: MurkCoil is at least as fast) =="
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
    }' "$table" | sort -n -k1,1 -k4
exit $status
