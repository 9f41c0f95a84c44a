#!/usr/bin/env bash
# Installs the per-user components of a configured build (its folders set by
# `make install`) and prints where everything went; ends with a short demo
# render through the plug-in. The files installed are listed in INSTALLED,
# which `make uninstall` reads.
# usage: install.sh RELEASE_DIR DEMO_DIR INSTALLED
set -euo pipefail
release_dir=$1 demo=$2 manifest=$3
# shellcheck disable=SC1091
. "$release_dir/murkcoil-install.env"
dir() { sed -n "s/^MURKCOIL_INSTALL_$1_DIR:[A-Z]*=//p" "$release_dir/CMakeCache.txt"; }
vst=$(dir VST2) vst3=$(dir VST3) lv2=$(dir LV2) vst3_presets=$(dir PRESETS) bin=$(dir BIN)
apps=$(dir APPS) icons=$(dir ICONS)

mkdir -p "$(dirname "$manifest")"
: > "$manifest.new"
for component in $MURKCOIL_USER_COMPONENTS; do
    cmake --install "$release_dir" --component "$component" > /dev/null
    cat "$release_dir/install_manifest_$component.txt" >> "$manifest.new"
    echo >> "$manifest.new"
    rm -f "$release_dir/install_manifest_$component.txt"
done
grep -v '^$' "$manifest.new" > "$manifest" || true
rm -f "$manifest.new"
renderer=""
grep -qx "$bin/murkcoil-render" "$manifest" && renderer=$bin/murkcoil-render

echo
echo "MurkCoil $MURKCOIL_VERSION installed:"
echo "  VST2        $vst/MurkCoil.so"
echo "  VST3        $vst3/MurkCoil.vst3"
echo "  LV2         $lv2/MurkCoil.lv2 (with the factory presets)"
echo "  Presets     $vst3_presets (VST3)"
echo "  Standalone  $bin/MurkCoil"
echo "  Menu entry  $apps/MurkCoil.desktop (icons in $icons)"
[ -n "$renderer" ] && echo "  Renderer    $renderer"

# Another bundle with the same URI (the Debian package's, say) makes two
# copies of one plug-in: hosts may mix the two.
mapfile -t others < <(bash "$(dirname "$0")/lv2-other-copies.sh" "$lv2/MurkCoil.lv2" \
    /usr/lib/lv2 /usr/local/lib/lv2 /usr/lib/x86_64-linux-gnu/lv2 ${LV2_PATH:+${LV2_PATH//:/ }})
if [ ${#others[@]} -gt 0 ]; then
    echo
    echo "Warning: another copy of the MurkCoil LV2 bundle (same URI) is installed:"
    printf '    %s\n' "${others[@]}"
    echo "  Hosts then see two copies of one plug-in and may mix them. Keep one:"
    echo "  'make uninstall' removes this per-user copy ($lv2/MurkCoil.lv2);"
    echo "  'sudo apt remove murkcoil' removes the Debian package's."
fi

if [ -n "$renderer" ] && [ -x tools/demo.sh ]; then
    echo
    bash tools/demo.sh "$renderer" "$demo"
fi
