#!/usr/bin/env bash
# Removes what install.sh installed (its manifest), then the folders left
# empty below the install folders given (the bundles, the preset folder); the
# install folders themselves stay.
# usage: uninstall.sh MANIFEST ROOT...
set -euo pipefail
manifest=$1
shift
[ -f "$manifest" ] || { echo "nothing to uninstall: no $manifest"; exit 0; }
is_root() { local r; for r in "$@"; do [ "$dir" = "${r%/}" ] && return 0; done; return 1; }
while IFS= read -r file; do
    [ -n "$file" ] || continue
    rm -f "$file"
    dir=$(dirname "$file")
    while [ -d "$dir" ] && [ "$dir" != / ] && ! is_root "$@" && rmdir "$dir" 2> /dev/null; do
        dir=$(dirname "$dir")
    done
done < "$manifest"
rm -f "$manifest"
