#!/usr/bin/env bash
# Installs the Debian packages MurkCoil needs to build, test and install.
# Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake pkg-config ccache clang libclang-rt-14-dev
    # JUCE and what its modules compile against
    juce-modules-source lv2-dev libasound2-dev libjack-jackd2-dev libfreetype-dev
    libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev
    libxcursor-dev libxcomposite-dev libgl-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev lilv-utils jalv jackd2
    xvfb xauth imagemagick valgrind
    # a real DAW, run headless by the host tests
    ardour
    # third-party plug-ins the tests and benchmark compare against
    dragonfly-reverb-vst dragonfly-reverb-lv2 calf-plugins
    # faces for the editor (freely licensed)
    fonts-crosextra-carlito fonts-lato fonts-dseg fonts-dejavu-core
)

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
echo "Installing build dependencies: ${missing[*]}"

export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    $install_line
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n apt-get update -qq
    sudo -n env DEBIAN_FRONTEND=noninteractive $install_line
else
    echo "error: missing Debian packages and no root rights to install them." >&2
    echo "Run this as root, then try again:" >&2
    echo "  apt-get update && $install_line" >&2
    exit 1
fi
