#!/usr/bin/env bash
# The benchmark's own Debian packages: the LV2 reverbs it measures MurkCoil
# against. Only `make bench` needs them. Idempotent.
set -euo pipefail

packages=(
    dragonfly-reverb-lv2 # Dragonfly Plate and Dragonfly Room
    guitarix-lv2         # GxZita rev1 stereo
    calf-plugins         # Calf Reverb
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing the benchmark's peer plug-ins: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    apt-get install -y --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n apt-get update -qq
    sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
    echo "warning: cannot install ${missing[*]} (no root rights); those peers will show as not found." >&2
fi
