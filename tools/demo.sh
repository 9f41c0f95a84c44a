#!/usr/bin/env bash
# Renders the project's own dry demo (plucks and drum hits) through the
# plug-in: writes the dry file, the wet file and a plot of the wet one.
# usage: tools/demo.sh RENDERER OUTDIR
set -euo pipefail
renderer=${1:?usage: demo.sh RENDERER OUTDIR}
outdir=${2:?usage: demo.sh RENDERER OUTDIR}

mkdir -p "$outdir"
dry="$outdir/murkcoil-demo-dry.wav"
wet="$outdir/murkcoil-demo-wet.wav"
plot="$outdir/murkcoil-demo-wet.png"

"$renderer" --generate-demo --quiet "$dry" 2> >(grep -v '^JUCE v' >&2)
"$renderer" "$dry" "$wet" --decay 3000 --tone -10 --mix 45 --predelay 40 --dirt LOW \
    --plot "$plot" --quiet 2> >(grep -v '^JUCE v' >&2)

echo "MurkCoil demo:"
echo "  dry   $dry"
echo "  wet   $wet"
echo "  plot  $plot"
