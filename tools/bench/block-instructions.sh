#!/usr/bin/env bash
# Instructions per block that MurkCoil's LV2 build spends around its DSP, by
# function, busy (noise in) and asleep (silence in, after the tail has died),
# counted by callgrind: the difference between runs of one and two seconds of
# audio, so that set-up is left out. Instruction counts, not time: they do not
# move with the machine's load, and at small blocks the fixed work per block
# is most of what there is to cut.
# usage: tools/bench/block-instructions.sh RELEASE_BUILD_DIR [BLOCK,..]   (default 16,64)
# env: MURKCOIL_BENCH_SETTLE (silence before asleep is counted, default 20 s)
set -euo pipefail
release_dir=$(cd "${1:?usage: block-instructions.sh RELEASE_BUILD_DIR [BLOCK,..]}" && pwd)
IFS=, read -r -a blocks <<< "${2:-16,64}"
settle=${MURKCOIL_BENCH_SETTLE:-20}
rate=48000
command -v valgrind > /dev/null || { echo "valgrind is not installed (tools/install-deps.sh bench installs it)" >&2; exit 1; }

cmake --build "$release_dir" -j "$(nproc)" --target murkcoil_lv2_bench MurkCoil_LV2 > /dev/null
bench="$release_dir/tools/bench/lv2host/murkcoil_lv2_bench"
bundle="$release_dir/MurkCoil_artefacts/Release/LV2/MurkCoil.lv2"
uri=$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { print subject; exit }' "$bundle/manifest.ttl" | tr -d '<>')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inclusive instructions by function name, for one callgrind output.
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2> /dev/null |
        awk '/^ *[0-9,]+ \(/ { n = $1; gsub(",", "", n); sub(/^ *[0-9,]+ \([^)]*\) +[^:]*:/, ""); sub(/ \[[^]]*\]$/, ""); print n "\t" $0 }'
}

# Rows: label, then the function-name prefixes whose inclusive counts add up.
rows=(
    "our run()|(anonymous namespace)::run(void*"
    "  framework's run() over no frames|juce::lv2_client::LV2PluginInstance::run("
    "  processor, stereo entry|TemplateEffectAudioProcessor::processStereo("
    "  processor, processBlock()|TemplateEffectAudioProcessor::processBlock("
    "    parameters delivered|ParameterManager::deliver("
    "    AudioDevEffect::apply|AudioDevEffect::apply("
    "    to doubles|AudioDev::Simd::sse2::toDoubles(|AudioDev::Simd::avx2::toDoubles(|AudioDev::Simd::avx512::toDoubles("
    "    to floats|AudioDev::Simd::sse2::toFloats(|AudioDev::Simd::avx2::toFloats(|AudioDev::Simd::avx512::toFloats("
    "    silence check|AudioDev::Simd::sse2::floatsSilent(|AudioDev::Simd::avx2::floatsSilent(|AudioDev::Simd::avx512::floatsSilent("
    "    DSP: AudioDevEffect::processBlock|AudioDevEffect::processBlock("
    "    DSP: AudioDevEffect::skipSilentBlock|AudioDevEffect::skipSilentBlock("
    "  callback lock|juce::CriticalSection::enter()|juce::CriticalSection::exit()"
)

printf '%-42s' "instructions per block"
for block in "${blocks[@]}"; do printf '%12s%12s' "busy $block" "asleep $block"; done
printf '\n'
declare -A value
for block in "${blocks[@]}"; do
    for mode in busy asleep; do
        idle=()
        [[ $mode == asleep ]] && idle=(--idle "$settle")
        for s in 1 2; do
            MURKCOIL_BENCH_LV2_PATH=/nonexistent valgrind --tool=callgrind --callgrind-out-file="$work/$s.out" \
                "$bench" --seconds "$s" --repeats 1 --block "$block" --rates "$rate" "${idle[@]}" --bundle "$bundle" "MC=$uri" \
                > /dev/null 2>&1
            inclusive "$work/$s.out" > "$work/$s.txt"
        done
        per_block=$(( rate / block ))
        for row in "${rows[@]}" "outside the DSP|"; do
            label=${row%%|*}
            if [[ $label == "outside the DSP" ]]; then
                v=$(awk -v a="${value["our run()|$block|$mode"]}" -v b="${value["    DSP: AudioDevEffect::processBlock|$block|$mode"]}" \
                        -v c="${value["    DSP: AudioDevEffect::skipSilentBlock|$block|$mode"]}" 'BEGIN { print a - b - c }')
            else
                v=$(awk -F '\t' -v prefixes="${row#*|}" -v per="$per_block" '
                    BEGIN { n = split(prefixes, p, "|") }
                    { for (i = 1; i <= n; ++i) if (index($2, p[i]) == 1) sum[FILENAME] += $1 }
                    END { for (f in sum) if (f ~ /2\.txt$/) two = sum[f]; else one = sum[f]; print (two - one) / per }' \
                    "$work/1.txt" "$work/2.txt")
            fi
            value["$label|$block|$mode"]=$v
        done
    done
done
for row in "${rows[@]}" "outside the DSP|"; do
    label=${row%%|*}
    printf '%-42s' "$label"
    for block in "${blocks[@]}"; do
        for mode in busy asleep; do printf '%12.0f' "${value["$label|$block|$mode"]}"; done
    done
    printf '\n'
done
