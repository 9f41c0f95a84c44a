#!/usr/bin/env bash
# Speed of MurkCoil busy and asleep, and next to it the Linux LV2 reverbs
# (Dragonfly Plate and Room, GxZita rev1, Calf Reverb) under one host, all in
# one run. States figures; asserts nothing (shared machines are noisy: compare
# the ratios, not the absolute numbers). `make bench` installs the peers first
# (tools/install-deps.sh bench).
# usage: tools/bench/run.sh RELEASE_BUILD_DIR
# Parts, in order (MURKCOIL_BENCH_ONLY=a,b,.. runs only those):
#   cpu        the CPU's multiply throughput per register width
#   processor  MurkCoil's processor alone: busy, idle, per instruction set,
#              the DSP without a host, a block's cost by its place among the
#              windows, denormals
#   rates      the LV2 plug-ins at 44.1, 48 and 96 kHz, blocks of 512
#   sweep      the LV2 plug-ins at 48 kHz through the block sizes, busy and
#              asleep, a fit of each one's cost per block, block-cost spread
#   formats    the same sweep over MurkCoil's LV2, VST3 and VST 2 builds and
#              Dragonfly Plate's LV2 and VST 2
#   instances  a session: 1 and 16 instances a block each in turn on one
#              thread, MurkCoil beside Dragonfly Plate: speed, the spread of a
#              cycle's time, first-level data-cache misses under cachegrind,
#              and a block's time in the session against alone
# env: MURKCOIL_BENCH_SECONDS (audio per measurement, default 10; ten times
#      that for the asleep measurements),
#      MURKCOIL_BENCH_REPEATS (rounds: best of them for processor and rates,
#      the median for sweep, formats and instances; default 3),
#      MURKCOIL_BENCH_SETTLE (silence before idle is measured, default 20 s:
#      the default 2.5 s decay falls under the sleeping level in about 17 s),
#      MURKCOIL_BENCH_BLOCKS (the sweep's block sizes, default 16,32,..,4096),
#      MURKCOIL_BENCH_PCT_BLOCKS (block sizes of the block-cost spread,
#      default 64,512; empty: none),
#      MURKCOIL_BENCH_INSTANCES (default 1,16), MURKCOIL_BENCH_INSTANCE_BLOCKS
#      (default 16,64),
#      MURKCOIL_BENCH_CG_SECONDS (cachegrind: runs of this and twice this much
#      audio, default 1; 0 skips cachegrind), MURKCOIL_BENCH_CG_INSTANCES
#      (instance counts under cachegrind, default MURKCOIL_BENCH_INSTANCES),
#      MURKCOIL_BENCH_CPU (the core every timed bench pins itself to).
set -euo pipefail
release_dir=$(cd "${1:?usage: run.sh RELEASE_BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${MURKCOIL_BENCH_SECONDS:-10}
repeats=${MURKCOIL_BENCH_REPEATS:-3}
settle=${MURKCOIL_BENCH_SETTLE:-20}
blocks=${MURKCOIL_BENCH_BLOCKS:-16,32,64,128,256,512,1024,2048,4096}
pct_blocks=${MURKCOIL_BENCH_PCT_BLOCKS-64,512}
instances=${MURKCOIL_BENCH_INSTANCES:-1,16}
instance_blocks=${MURKCOIL_BENCH_INSTANCE_BLOCKS:-16,64}
cg_seconds=${MURKCOIL_BENCH_CG_SECONDS:-1}
cg_instances=${MURKCOIL_BENCH_CG_INSTANCES:-$instances}
only=${MURKCOIL_BENCH_ONLY:-cpu,processor,rates,sweep,formats,instances}
# Asleep costs little, so a measurement of the same length is short enough for
# one interruption of the machine to skew it: ten times the audio.
asleep_seconds=$(awk -v s="$seconds" 'BEGIN { print s * 10 }')

part() { [[ ",$only," == *",$1,"* ]]; }

artefacts="$release_dir/MurkCoil_artefacts/Release"
bundle="$artefacts/LV2/MurkCoil.lv2"
vst3_bundle="$artefacts/VST3/MurkCoil.vst3"
vst2_binary=$(ls "$artefacts"/VST/*.so 2> /dev/null | head -1 || true)
processor_bench="$release_dir/tools/bench/processor/murkcoil_processor_bench"
lv2_bench="$release_dir/tools/bench/lv2host/murkcoil_lv2_bench"
dsp_bench="$release_dir/tools/bench/murkcoil_dsp_bench"
window_bench="$release_dir/tools/bench/murkcoil_window_bench"
fp_bench="$release_dir/tools/bench/fp/murkcoil_fp_bench"
denormal_bench="$release_dir/tools/bench/denormal/murkcoil_denormal_bench"
format_bench="$release_dir/tools/bench/formats/murkcoil_format_bench_artefacts/Release/murkcoil_format_bench"
dragonfly_plate_vst2=/usr/lib/lxvst/DragonflyPlateReverb-vst.so

# Built (or brought up to date) here: the formats bench is no part of the
# default build, so that installing does not compile JUCE's hosting.
targets=(murkcoil_lv2_bench MurkCoil_LV2)
part cpu && targets+=(murkcoil_fp_bench)
part processor && targets+=(murkcoil_processor_bench murkcoil_dsp_bench murkcoil_window_bench murkcoil_denormal_bench)
part formats && targets+=(murkcoil_format_bench MurkCoil_VST3 MurkCoil_VST)
cmake --build "$release_dir" -j "$(nproc)" --target "${targets[@]}" > /dev/null

# The subject declared "a lv2:Plugin" in the built bundle's manifest.
uri=$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { print subject; exit }' "$bundle/manifest.ttl" | tr -d '<>')

peers=(
    "Dragonfly Plate=urn:dragonfly:plate"
    "GxZita rev1=http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo"
    "Calf Reverb=http://calf.sourceforge.net/plugins/Reverb"
    "Dragonfly Room=urn:dragonfly:room"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

echo "MurkCoil benchmark: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "$seconds s of stereo audio per measurement, $repeats rounds; CPU time of one thread"

if part cpu && [ -x "$fp_bench" ]; then
    echo
    echo "== This CPU's ceiling: independent double multiplications per register width =="
    "$fp_bench"
fi

if part processor; then
    echo
    echo "== MurkCoil processor: processBlock on stereo blocks of 512 frames, busy and idle (best of $repeats) =="
    "$processor_bench" "$seconds" "$repeats" "$settle" 2> >(grep -v '^JUCE v' >&2)

    echo
    echo "== MurkCoil processor, busy, on each instruction set forced (MURKCOIL_SIMD) =="
    echo "(the line above used the best set this CPU has; every set gives the same bits)"
    for isa in portable sse2 avx2 avx512; do
        echo "-- $isa"
        MURKCOIL_SIMD=$isa "$processor_bench" "$seconds" "$repeats" busy 2> >(grep -v '^JUCE v' >&2)
    done

    if [ -x "$dsp_bench" ]; then
        echo
        echo "== MurkCoil DSP alone (no host, no buffers) =="
        "$dsp_bench" "$seconds" "$repeats"
    fi

    if [ -x "$window_bench" ]; then
        echo
        echo "== MurkCoil DSP alone, a block's cost by its place among the windows (µs; medians per place) =="
        echo "(window: block frames, mean of the places' medians, p50 and p99 of every block; places: each median)"
        "$window_bench" --blocks 16,32,64,128
    fi

    if [ -x "$denormal_bench" ]; then
        echo
        echo "== Tail and silence against a busy signal (denormals) =="
        "$denormal_bench" "$seconds" 2> >(grep -v '^JUCE v' >&2)
    fi
fi

if part rates; then
    table="$work/rates-busy" idle_table="$work/rates-idle"
    echo
    echo "== LV2 plug-ins under one lilv host, stereo blocks of 512 frames: busy (noise bursts in; best of $repeats) =="
    "$lv2_bench" --seconds "$seconds" --repeats "$repeats" --bundle "$bundle" \
        "MurkCoil=$uri" "${peers[@]}" | tee "$table" || status=$?

    echo
    echo "== The same, idle: silence in after a second of material and ${settle}s of silence for the tail; ${asleep_seconds}s measured =="
    "$lv2_bench" --idle "$settle" --seconds "$asleep_seconds" --repeats "$repeats" --bundle "$bundle" \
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
fi

# Lines other than rows and spreads (errors, the pinned core) pass through.
others() { grep -v -E '^(row|pct|clock|pinned|inst|cyc) ' "$1" || true; }
pinned() { awk '$1 == "pinned" { print ($2 < 0 ? "not pinned" : "pinned to core " $2); exit }' "$1"; }
spread() {
    if grep -q '^pct ' "$1"; then
        echo
        echo "-- Block-cost spread, $2 (a separate pass that reads the monotonic clock around every block;"
        echo "   its own cost, $(awk '$1 == "clock" { print $2; exit }' "$1") us a reading, is taken off) --"
        awk -v table=pct -f "$here/tables.awk" "$1"
    fi
}

if part sweep; then
    busy="$work/sweep-busy" asleep="$work/sweep-asleep"
    echo
    echo "== Block-size sweep: LV2 plug-ins under one lilv host, 48 kHz stereo, white noise in =="
    echo "one instance each, set up once; the median of $repeats interleaved rounds; CPU time around each whole run"
    "$lv2_bench" --rate 48000 --blocks "$blocks" --seconds "$seconds" --repeats "$repeats" \
        --percentiles "$pct_blocks" --bundle "$bundle" "MurkCoil=$uri" "${peers[@]}" > "$busy" || status=$?
    "$lv2_bench" --rate 48000 --blocks "$blocks" --seconds "$asleep_seconds" --repeats "$repeats" --idle "$settle" \
        --percentiles "$pct_blocks" --bundle "$bundle" "MurkCoil=$uri" "${peers[@]}" > "$asleep" || status=$?
    others "$busy"; others "$asleep"
    echo "($(pinned "$busy"))"
    echo
    echo "-- Busy: x real time ($seconds s of noise per run) --"
    awk -v table=speed -v ref=MurkCoil -f "$here/tables.awk" "$busy"
    echo
    echo "-- Asleep: x real time (silence in after a second of noise and ${settle}s of silence; ${asleep_seconds}s per run) --"
    awk -v table=speed -v ref=MurkCoil -f "$here/tables.awk" "$asleep"
    echo
    echo "-- MurkCoil asleep against busy: cost per frame --"
    awk -v table=asleep -v ref=MurkCoil -f "$here/tables.awk" "$busy" "$asleep"
    echo
    echo "-- Cost per block = fixed + n x per-frame: least squares over the block sizes, weighted by 1/cost^2 --"
    echo "busy"
    awk -v table=fit -f "$here/tables.awk" "$busy"
    echo "asleep"
    awk -v table=fit -f "$here/tables.awk" "$asleep"
    spread "$busy" busy
    spread "$asleep" asleep
fi

if part formats; then
    busy="$work/formats-busy" asleep="$work/formats-asleep"
    subjects=("lv2:MurkCoil LV2=$uri" "vst3:MurkCoil VST3=$vst3_bundle" "vst2:MurkCoil VST2=$vst2_binary"
              "lv2:Dragonfly Plate LV2=urn:dragonfly:plate")
    [ -f "$dragonfly_plate_vst2" ] && subjects+=("vst2:Dragonfly Plate VST2=$dragonfly_plate_vst2")
    echo
    echo "== Every format: MurkCoil's LV2 (lilv), VST3 (JUCE's VST3 hosting) and VST 2 (the project's test host),"
    echo "   Dragonfly Plate's LV2 and VST 2$([ -f "$dragonfly_plate_vst2" ] || echo " (not installed: $dragonfly_plate_vst2)"); 48 kHz stereo, white noise in, interleaved in one process =="
    "$format_bench" --rate 48000 --blocks "$blocks" --seconds "$seconds" --repeats "$repeats" \
        --bundle "$bundle" "${subjects[@]}" > "$busy" 2> >(grep -v '^JUCE v' >&2) || status=$?
    "$format_bench" --rate 48000 --blocks "$blocks" --seconds "$asleep_seconds" --repeats "$repeats" --idle "$settle" \
        --bundle "$bundle" "${subjects[@]}" > "$asleep" 2> >(grep -v '^JUCE v' >&2) || status=$?
    others "$busy"; others "$asleep"
    echo "($(pinned "$busy"))"
    echo
    echo "-- Busy: CPU us per block, and each format's cost over its LV2 build's --"
    awk -v table=formats -f "$here/tables.awk" "$busy"
    echo
    echo "-- Asleep (silence after ${settle}s of it; ${asleep_seconds}s per run): CPU us per block --"
    awk -v table=formats -f "$here/tables.awk" "$asleep"
    echo
    echo "-- Cost per block = fixed + n x per-frame, busy --"
    awk -v table=fit -f "$here/tables.awk" "$busy"
    echo "asleep"
    awk -v table=fit -f "$here/tables.awk" "$asleep"
fi

if part instances; then
    times="$work/instances"
    labels=("MurkCoil=$uri" "Dragonfly Plate=urn:dragonfly:plate")
    echo
    echo "== Many instances: $instances instances of each (LV2), a block each in turn on one thread, white noise in,"
    echo "   blocks of $instance_blocks frames; the median of $repeats rounds of $seconds s =="
    "$lv2_bench" --rate 48000 --instances "$instances" --blocks "$instance_blocks" --seconds "$seconds" \
        --repeats "$repeats" --bundle "$bundle" "${labels[@]}" > "$times" || status=$?
    others "$times"

    # D1 misses per instance-second: a run of 2S minus one of S seconds, so
    # that loading, set-up and warm-up cancel out.
    misses="$work/misses"
    : > "$misses"
    cg_note=""
    if [ "$cg_seconds" = 0 ]; then
        cg_note="cachegrind skipped (MURKCOIL_BENCH_CG_SECONDS=0)"
    elif ! command -v valgrind > /dev/null; then
        cg_note="valgrind not installed: no cache figures (tools/install-deps.sh bench installs it)"
    else
        cg_long=$(awk -v s="$cg_seconds" 'BEGIN { print s * 2 }')
        d1() { awk '/^events:/ { for (i = 2; i <= NF; ++i) col[$i] = i - 1 }
                    /^summary:/ { print $(col["D1mr"] + 1) + $(col["D1mw"] + 1) }' "$1"; }
        IFS=, read -r -a cg_counts <<< "$cg_instances"
        IFS=, read -r -a cg_blocks <<< "$instance_blocks"
        for label in "${labels[@]}"; do
            for n in "${cg_counts[@]}"; do
                for block in "${cg_blocks[@]}"; do
                    for s in "$cg_seconds" "$cg_long"; do
                        # valgrind cannot run AVX-512.
                        MURKCOIL_SIMD=avx2 valgrind --tool=cachegrind --cache-sim=yes \
                            --cachegrind-out-file="$work/cg.$s.out" \
                            "$lv2_bench" --rate 48000 --instances "$n" --blocks "$block" --seconds "$s" \
                            --repeats 1 --warmup 0.1 --bundle "$bundle" "$label" > /dev/null 2> "$work/cg.log" \
                            || { status=1; tail -5 "$work/cg.log" >&2; }
                    done
                    short=$(d1 "$work/cg.$cg_seconds.out") long=$(d1 "$work/cg.$cg_long.out")
                    awk -v b="$block" -v n="$n" -v a="$short" -v c="$long" -v s="$cg_seconds" -v l="${label%%=*}" \
                        'BEGIN { printf "d1 %s %s %.0f %s\n", b, n, (c - a) / (n * s), l }' >> "$misses"
                done
            done
        done
        cache=$(sed -n 's/^desc: D1 cache: *//p' "$work/cg.$cg_seconds.out" | head -1)
        cg_note="D1 misses = D1mr + D1mw per instance-second under cachegrind (simulated D1: $cache):
a run of ${cg_long}s minus one of ${cg_seconds}s, so that set-up cancels out; $cg_instances instances, 0.1 s warm-up.
MurkCoil ran with MURKCOIL_SIMD=avx2 there (valgrind runs no AVX-512): its misses are the AVX2 code's;
the times are native, on the best instruction set."
    fi
    echo "($(pinned "$times"))"
    echo
    echo "A cycle: every instance one block, the clock read around it (a pass of its own; the clock's"
    echo "$(awk '$1 == "clock" { print $2; exit }' "$times") us a reading taken off); p50, p99 and the worst cycle, medians over the rounds."
    echo "vs Plate: MurkCoil's speed / Plate's, and Plate's p99 / MurkCoil's (1.00 or more: MurkCoil is at least as good)."
    awk '
        function label(from,   l, i) { l = $from; for (i = from + 1; i <= NF; ++i) l = l " " $i; return l }
        $1 == "inst" { key = $2 SUBSEP $3 SUBSEP label(6); us[key] = $4; rt[key] = $5; order[++n] = key }
        $1 == "cyc"  { key = $2 SUBSEP $3 SUBSEP label(7); p50[key] = $4; p99[key] = $5; mx[key] = $6 }
        $1 == "d1"   { d1[$2, $3, label(5)] = $4 }
        END {
            printf "%-6s %-16s %9s %11s %8s %9s %9s %9s %9s %9s %12s\n", "block", "plug-in", "instances", "us/inst-s",
                   "x RT", "p50 us", "p99 us", "max us", "speed vs", "p99 vs", "D1 miss/i-s"
            for (i = 1; i <= n; ++i) {
                split(order[i], k, SUBSEP)
                peer = k[1] SUBSEP k[2] SUBSEP "Dragonfly Plate"
                sr = (k[3] == "MurkCoil" && (peer in rt) && rt[peer] > 0) ? sprintf("%.2f", rt[order[i]] / rt[peer]) : "-"
                pr = (k[3] == "MurkCoil" && (peer in p99) && p99[order[i]] > 0) ? sprintf("%.2f", p99[peer] / p99[order[i]]) : "-"
                printf "%-6s %-16s %9s %11.1f %8.1f %9s %9s %9s %9s %9s %12s\n", k[1], k[3], k[2], us[order[i]],
                       rt[order[i]], p50[order[i]], p99[order[i]], mx[order[i]], sr, pr,
                       ((order[i] in d1) ? d1[order[i]] : "-")
            }
        }' "$times" "$misses"
    echo "$cg_note"
    echo
    echo "A block: every instance's block timed on its own (a pass of its own): p50, the mean of the cheapest"
    echo "7/8 of the blocks and of the dearest 1/8 (at 16 frames MurkCoil's shared windows put their work in"
    echo "two blocks of 16), and each mean in the session over the same plug-in's alone."
    awk '
        function label(from,   l, i) { l = $from; for (i = from + 1; i <= NF; ++i) l = l " " $i; return l }
        $1 == "blk" { key = $2 SUBSEP $3 SUBSEP label(7); p50[key] = $4; cheap[key] = $5; dear[key] = $6; order[++n] = key }
        END {
            printf "%-6s %-16s %9s %9s %11s %10s %13s %12s\n", "block", "plug-in", "instances", "p50 us",
                   "cheap us", "dear us", "cheap vs 1", "dear vs 1"
            for (i = 1; i <= n; ++i) {
                split(order[i], k, SUBSEP)
                alone = k[1] SUBSEP 1 SUBSEP k[3]
                rc = ((alone in cheap) && cheap[alone] > 0) ? sprintf("%.2f", cheap[order[i]] / cheap[alone]) : "-"
                rd = ((alone in dear) && dear[alone] > 0) ? sprintf("%.2f", dear[order[i]] / dear[alone]) : "-"
                printf "%-6s %-16s %9s %9s %11s %10s %13s %12s\n", k[1], k[3], k[2], p50[order[i]], cheap[order[i]],
                       dear[order[i]], rc, rd
            }
        }' "$times"
fi
exit $status
