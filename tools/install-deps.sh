#!/usr/bin/env bash
# Installs the Debian packages one task needs, and nothing more:
#   install-deps.sh install   build and install the plug-in (make install)
#   install-deps.sh deb       that, plus what builds the Debian package
#   install-deps.sh test      that, plus what the test suite runs (make test)
#   install-deps.sh bench     the build, plus the peers the benchmark measures
#   install-deps.sh deb-arm64 that, plus the arm64 cross build (make deb ARCH=arm64)
#   install-deps.sh KIND --print   only print the list
# Idempotent: does nothing when everything is present.
set -euo pipefail

kind=${1:-install}

install_packages=(
    # toolchain
    build-essential cmake pkg-config ccache
    # JUCE and what its modules compile against
    juce-modules-source lv2-dev libasound2-dev libjack-jackd2-dev libfreetype-dev
    libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev
    libxcursor-dev libxcomposite-dev libgl-dev
    # the renderer's FLAC and Ogg Vorbis (Debian's JUCE uses the system codecs)
    libflac-dev libvorbis-dev libogg-dev
    # faces for the editor (freely licensed)
    fonts-crosextra-carlito fonts-lato fonts-dseg fonts-dejavu-core
)

# dpkg-shlibdeps computes the package's Depends.
deb_packages=(dpkg-dev)

test_packages=(
    # sanitizer builds
    clang libclang-rt-14-dev
    # test frameworks and tools
    libgtest-dev libgmock-dev liblilv-dev lilv-utils jalv jackd2
    xvfb xauth x11-utils libxtst-dev imagemagick valgrind python3 lintian desktop-file-utils
    # a real DAW, run headless by the host tests
    ardour
    # a third-party VST2 plug-in the host tests compare against
    dragonfly-reverb-vst
)

# The arm64 cross build: Debian's cross compiler, qemu to run the programs it
# builds, and the arm64 -dev packages of the libraries the build links (the
# framework's among them), installed beside the native ones (multiarch).
arm64_packages=(
    crossbuild-essential-arm64 qemu-user-static
    libasound2-dev:arm64 libjack-jackd2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64
    libx11-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxext-dev:arm64 libxcursor-dev:arm64
    libxcomposite-dev:arm64 libgl-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64
    libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64
)
# Its tests, run under emulation by the test suite.
arm64_test_packages=(libgtest-dev:arm64 libgmock-dev:arm64 liblilv-dev:arm64)

# The test suite cross-builds for arm64 where the build machine is x86-64.
test_arm64=()
[ "$(dpkg --print-architecture)" = amd64 ] && test_arm64=("${arm64_packages[@]}" "${arm64_test_packages[@]}")

# The benchmark's own needs and the peers it measures MurkCoil against.
bench_packages=(
    libbenchmark-dev liblilv-dev
    dragonfly-reverb-lv2 # Dragonfly Plate and Dragonfly Room
    guitarix-lv2         # GxZita rev1 stereo
    calf-plugins         # Calf Reverb
    dragonfly-reverb-vst # Dragonfly Plate's VST 2 beside its LV2
    valgrind             # cachegrind: data-cache misses of many instances
    qemu-user            # its plug-in loader: instruction counts of the arm64 build
)

case $kind in
    install) packages=("${install_packages[@]}") ;;
    deb) packages=("${install_packages[@]}" "${deb_packages[@]}") ;;
    test) packages=("${install_packages[@]}" "${deb_packages[@]}" "${test_packages[@]}" "${test_arm64[@]}") ;;
    deb-arm64) packages=("${install_packages[@]}" "${deb_packages[@]}" "${arm64_packages[@]}") ;;
    bench) packages=("${install_packages[@]}" "${bench_packages[@]}") ;;
    *)
        echo "usage: install-deps.sh install|deb|deb-arm64|test|bench [--print]" >&2
        exit 2
        ;;
esac

if [ "${2:-}" = "--print" ]; then
    echo "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

# --no-install-recommends: JUCE recommends a third-party VST2 header package
# that this project must not pick up; it has its own interface layer.
install_line="apt-get install -y --no-install-recommends ${missing[*]}"
echo "Installing $kind dependencies: ${missing[*]}"

# Packages of another architecture need it known to dpkg first.
foreign=$(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u)
add_arch=""
for a in $foreign; do
    dpkg --print-foreign-architectures | grep -qx "$a" || add_arch="$add_arch dpkg --add-architecture $a &&"
done

export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
    eval "${add_arch% &&}"
    apt-get update -qq
    $install_line
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    [ -z "$add_arch" ] || sudo -n sh -c "${add_arch% &&}"
    sudo -n apt-get update -qq
    sudo -n env DEBIAN_FRONTEND=noninteractive $install_line
else
    echo "error: missing Debian packages and no root rights to install them." >&2
    echo "Run this as root, then try again:" >&2
    echo "  $add_arch apt-get update && $install_line" >&2
    exit 1
fi
