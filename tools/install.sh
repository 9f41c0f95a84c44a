#!/usr/bin/env bash
# Copies the built formats into the per-user plug-in folders and prints where
# everything went; ends with a short demo render through the plug-in.
set -euo pipefail
artefacts=$1 release_dir=$2 vst=$3 vst3=$4 lv2=$5 bin=$6 demo=$7 vst3_presets=$8

mkdir -p "$vst" "$vst3" "$lv2" "$bin"
install -m 755 "$artefacts/VST/libMurkCoil.so" "$vst/MurkCoil.so"
rm -rf "$vst3/MurkCoil.vst3" "$lv2/MurkCoil.lv2"
cp -r "$artefacts/VST3/MurkCoil.vst3" "$vst3/"
cp -r "$artefacts/LV2/MurkCoil.lv2" "$lv2/"
# The per-user folder VST3 hosts browse for this plug-in's presets.
rm -rf "$vst3_presets"
mkdir -p "$vst3_presets"
cp "$release_dir"/presets/vst3/*.vstpreset "$vst3_presets/"
install -m 755 "$artefacts/Standalone/MurkCoil" "$bin/MurkCoil"
# The standalone app in the desktop menu: its entry, pointing at the copy
# above (~/.local/bin is not on every desktop session's PATH), and its icons.
apps=${PREFIX_APPS:-$HOME/.local/share/applications}
icons=${PREFIX_ICONS:-$HOME/.local/share/icons/hicolor}
resources=$(cd "$(dirname "$0")/../resources" && pwd)
mkdir -p "$apps"
sed -e "s|^Exec=MurkCoil\$|Exec=\"$bin/MurkCoil\"|" -e "s|^TryExec=MurkCoil\$|TryExec=$bin/MurkCoil|" \
    "$resources/desktop/MurkCoil.desktop" > "$apps/MurkCoil.desktop"
chmod 644 "$apps/MurkCoil.desktop"
for icon in "$resources"/icons/murkcoil-*.png; do
    size=$(basename "$icon" .png)
    size=${size#murkcoil-}
    install -D -m 644 "$icon" "$icons/${size}x${size}/apps/murkcoil.png"
done
renderer=$(find "$release_dir" -maxdepth 3 -type f -name murkcoil-render -perm -u+x | head -n 1)
[ -n "$renderer" ] && install -m 755 "$renderer" "$bin/murkcoil-render"

echo
echo "MurkCoil 1.0.0 installed:"
echo "  VST2        $vst/MurkCoil.so"
echo "  VST3        $vst3/MurkCoil.vst3"
echo "  LV2         $lv2/MurkCoil.lv2 (with the factory presets)"
echo "  Presets     $vst3_presets (VST3)"
echo "  Standalone  $bin/MurkCoil"
echo "  Menu entry  $apps/MurkCoil.desktop (icons in $icons)"
[ -n "$renderer" ] && echo "  Renderer    $bin/murkcoil-render"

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
    bash tools/demo.sh "$bin/murkcoil-render" "$demo"
fi
