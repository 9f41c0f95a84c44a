#!/usr/bin/env bash
# Builds the Debian package from a built tree: its install rules with the
# system layout (the default folders) under /usr. `make deb` runs it on the
# Release build, the package test on the test build.
# usage: build-deb.sh BUILD_DIR OUTPUT.deb
# MURKCOIL_DEB_FAST=1 packs with quick gzip instead of xz (for the test).
set -euo pipefail
build=$1 output=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$build/murkcoil-install.env"
version=$MURKCOIL_VERSION
arch=$MURKCOIL_DEB_ARCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null
stray=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$stray" ] || { echo "install folders outside the prefix ($stray): reconfigure $build with the default MURKCOIL_INSTALL_*_DIR" >&2; exit 1; }
install -d "$root/DEBIAN"
# Debian's documentation and manual pages are compressed.
gzip -9n "$root/usr/share/doc/murkcoil/changelog"
gzip -9n "$root"/usr/share/man/man1/*.1

# Plug-ins are loaded, not executed: no execute bits on them.
find "$root/usr/lib" -type f -exec chmod 644 {} +
find "$root" -type d -exec chmod 755 {} +
# As Debian's own packages ship them: without symbols and build notes.
elves=("$root/usr/bin/MurkCoil" "$root/usr/bin/murkcoil-render" "$root/usr/lib/lxvst/MurkCoil.so"
       "$root/usr/lib/vst3/MurkCoil.vst3/Contents/$MURKCOIL_VST3_ARCH_DIR/MurkCoil.so" "$root/usr/lib/lv2/MurkCoil.lv2/libMurkCoil.so")
for f in "${elves[@]}"; do
    "$MURKCOIL_STRIP" --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
done

# Depends, computed from the binaries' shared libraries.
mkdir -p "$work/src/debian"
printf 'Source: murkcoil\n\nPackage: murkcoil\nArchitecture: any\n' > "$work/src/debian/control"
# For the package's architecture (a cross build's libraries are its multiarch ones).
depends=$(cd "$work/src" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$output")"
compression=(-Zxz)
[ "${MURKCOIL_DEB_FAST:-0}" = 1 ] && compression=(-Zgzip -z1)
dpkg-deb --root-owner-group "${compression[@]}" --build "$root" "$output" > /dev/null
echo "built $output"
