#!/usr/bin/env bash
# Builds the Debian package from built artefacts; `make deb` runs it on the
# Release build, the package test on the test build.
# usage: build-deb.sh ARTEFACTS_DIR RENDERER VST3_PRESET_DIR OUTPUT.deb
# MURKCOIL_DEB_FAST=1 packs with quick gzip instead of xz (for the test).
set -euo pipefail
artefacts=$1 renderer=$2 presets=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)
version=1.0.0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

install -d "$root/usr/lib/lxvst" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" \
    "$root/usr/share/vst3/presets/QVF/MurkCoil" "$root/usr/share/doc/murkcoil" "$root/usr/share/man/man1" \
    "$root/DEBIAN"
install -m 644 "$artefacts/VST/libMurkCoil.so" "$root/usr/lib/lxvst/MurkCoil.so"
cp -r "$artefacts/VST3/MurkCoil.vst3" "$root/usr/lib/vst3/"
cp -r "$artefacts/LV2/MurkCoil.lv2" "$root/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/MurkCoil" "$root/usr/bin/MurkCoil"
install -m 755 "$renderer" "$root/usr/bin/murkcoil-render"
install -m 644 "$presets"/*.vstpreset "$root/usr/share/vst3/presets/QVF/MurkCoil/"
install -m 644 "$here/copyright" "$root/usr/share/doc/murkcoil/copyright"
# The standalone app in the desktop menu, with its icons.
install -D -m 644 "$here/../../resources/desktop/MurkCoil.desktop" "$root/usr/share/applications/MurkCoil.desktop"
for icon in "$here"/../../resources/icons/murkcoil-*.png; do
    size=$(basename "$icon" .png)
    size=${size#murkcoil-}
    install -D -m 644 "$icon" "$root/usr/share/icons/hicolor/${size}x${size}/apps/murkcoil.png"
done
gzip -9n < "$here/changelog" > "$root/usr/share/doc/murkcoil/changelog.gz"
for page in "$here"/*.1; do
    gzip -9n < "$page" > "$root/usr/share/man/man1/$(basename "$page").gz"
done

# Plug-ins are loaded, not executed: no execute bits on them.
find "$root/usr/lib" -type f -exec chmod 644 {} +
find "$root" -type d -exec chmod 755 {} +
# As Debian's own packages ship them: without symbols and build notes.
elves=("$root/usr/bin/MurkCoil" "$root/usr/bin/murkcoil-render" "$root/usr/lib/lxvst/MurkCoil.so"
       "$root/usr/lib/vst3/MurkCoil.vst3/Contents/x86_64-linux/MurkCoil.so" "$root/usr/lib/lv2/MurkCoil.lv2/libMurkCoil.so")
for f in "${elves[@]}"; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
done

# Depends, computed from the binaries' shared libraries.
mkdir -p "$work/src/debian"
printf 'Source: murkcoil\n\nPackage: murkcoil\nArchitecture: any\n' > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$output")"
compression=(-Zxz)
[ "${MURKCOIL_DEB_FAST:-0}" = 1 ] && compression=(-Zgzip -z1)
dpkg-deb --root-owner-group "${compression[@]}" --build "$root" "$output" > /dev/null
echo "built $output"
