#!/usr/bin/env bash
# Lists the LV2 bundles below DIRS (each holding *.lv2 folders) that declare
# the plug-in URI of BUNDLE, BUNDLE itself left out: other installed copies
# of the same plug-in, which hosts may mix.
# usage: lv2-other-copies.sh BUNDLE DIR...
set -euo pipefail
bundle=$1
shift
uri=$(sed -n 's/^<\([^>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -n 1)
[ -n "$uri" ] || exit 0
self=$(cd "$bundle" && pwd -P)
seen=" "
for dir in "$@"; do
    for manifest in "$dir"/*.lv2/manifest.ttl; do
        [ -f "$manifest" ] || continue
        other=$(cd "$(dirname "$manifest")" && pwd -P)
        if [ "$other" != "$self" ] && [[ "$seen" != *" $other "* ]] && grep -qF "<$uri>" "$manifest"; then
            echo "$other"
            seen="$seen$other "
        fi
    done
done
