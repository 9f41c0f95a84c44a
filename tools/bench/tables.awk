# Tables from the benches' "row" lines (BenchSupport.h):
#   row MODE BLOCK NS_PER_FRAME X_REAL_TIME LABEL...
# awk -v table=speed -v ref=LABEL FILE        x real time, one column per
#                                             plug-in, ref / fastest peer
# awk -v table=asleep -v ref=LABEL BUSY ASLEEP ref's asleep cost over busy
# awk -v table=fit FILE                       cost per block = fixed + n x per-frame
# awk -v table=formats FILE                   us per block; "X FMT" / "X LV2"
# awk -v table=pct FILE                       the "pct" lines, as a table
# Plain awk (mawk): no gawk extensions; a comparison among print arguments
# is bracketed, else it reads as a redirection.

function label(first,    s, i) {
    s = $first
    for (i = first + 1; i <= NF; ++i) s = s " " $i
    return s
}
function addLabel(l) {
    if (!(l in seen)) { seen[l] = 1; labels[++nl] = l }
}
function addBlock(b) {
    if (!(b in seenBlock)) { seenBlock[b] = 1; blocks[++nb] = b }
}
function width(l) { return length(l) < 9 ? 9 : length(l) }
function cell(v, l, fmt) { return sprintf("%" width(l) "s", v == "" ? "-" : sprintf(fmt, v)) }

$1 == "row" && table != "pct" {
    l = label(6)
    if (table == "asleep") {
        if (l != ref) next
        if (FILENAME == ARGV[1]) busy[$3] = $4; else asleepCost[$3] = $4
        addBlock($3)
        next
    }
    addLabel(l); addBlock($3)
    nsPerFrame[$3, l] = $4; speed[$3, l] = $5
    mode = $2
}
$1 == "pct" && table == "pct" {
    l = label(6); addLabel(l); addBlock($3)
    p50[$3, l] = $4; p99[$3, l] = $5
}

END {
    if (table == "speed") {
        line = sprintf("%-7s", "block")
        for (i = 1; i <= nl; ++i) line = line "  " sprintf("%" width(labels[i]) "s", labels[i])
        print line "  " ref " / fastest peer"
        for (j = 1; j <= nb; ++j) {
            b = blocks[j]; best = 0
            line = sprintf("%-7s", b)
            for (i = 1; i <= nl; ++i) {
                l = labels[i]
                line = line "  " cell(((b, l) in speed) ? speed[b, l] : "", l, "%.1f")
                if (l != ref && ((b, l) in speed) && speed[b, l] > best) best = speed[b, l]
            }
            r = (((b, ref) in speed) && best > 0) ? sprintf("%.2f", speed[b, ref] / best) : "-"
            print line "  " sprintf("%" length(ref " / fastest peer") "s", r)
        }
    }
    else if (table == "asleep") {
        printf "%-7s %14s %14s %12s\n", "block", "busy ns/frame", "asleep ns/fr", "asleep/busy"
        for (j = 1; j <= nb; ++j) {
            b = blocks[j]
            if ((b in busy) && (b in asleepCost) && busy[b] > 0)
                printf "%-7s %14.2f %14.2f %12.3f  (%.1fx cheaper)\n", b, busy[b], asleepCost[b],
                       asleepCost[b] / busy[b], (asleepCost[b] > 0 ? busy[b] / asleepCost[b] : 0)
        }
    }
    else if (table == "fit") {
        # Weighted by 1/cost^2: every block size counts by its relative error,
        # else the largest blocks alone would decide the fixed cost.
        printf "%-22s %12s %12s %14s\n", "plug-in", "fixed us", "ns/frame", "worst misfit"
        for (i = 1; i <= nl; ++i) {
            l = labels[i]; S = Sx = Sy = Sxx = Sxy = 0
            for (j = 1; j <= nb; ++j) {
                b = blocks[j]
                if (!((b, l) in nsPerFrame)) continue
                c = nsPerFrame[b, l] * b
                if (c <= 0) continue
                w = 1 / (c * c)
                S += w; Sx += w * b; Sy += w * c; Sxx += w * b * b; Sxy += w * b * c
            }
            d = S * Sxx - Sx * Sx
            if (d == 0) { printf "%-22s %12s\n", l, "-"; continue }
            slope = (S * Sxy - Sx * Sy) / d; fixed = (Sy - slope * Sx) / S
            worst = 0
            for (j = 1; j <= nb; ++j) {
                b = blocks[j]
                if (!((b, l) in nsPerFrame)) continue
                c = nsPerFrame[b, l] * b
                e = (fixed + slope * b - c) / c; if (e < 0) e = -e
                if (e > worst) worst = e
            }
            printf "%-22s %12.3f %12.2f %13.0f%%\n", l, fixed / 1000, slope, worst * 100
        }
    }
    else if (table == "formats") {
        # Every "NAME FMT" beside "NAME LV2" gets a ratio column.
        nr = 0
        for (i = 1; i <= nl; ++i) {
            l = labels[i]; n = split(l, parts, " "); fmt = parts[n]
            base = substr(l, 1, length(l) - length(fmt)) "LV2"
            if (fmt != "LV2" && (base in seen)) { ratioOf[++nr] = l; ratioBase[nr] = base
                                                   ratioName[nr] = l "/LV2" }
        }
        line = sprintf("%-7s", "block")
        for (i = 1; i <= nl; ++i) line = line "  " sprintf("%" width(labels[i]) "s", labels[i])
        for (k = 1; k <= nr; ++k) line = line "  " sprintf("%" width(ratioName[k]) "s", ratioName[k])
        print line
        for (j = 1; j <= nb; ++j) {
            b = blocks[j]
            line = sprintf("%-7s", b)
            for (i = 1; i <= nl; ++i) {
                l = labels[i]
                line = line "  " cell(((b, l) in nsPerFrame) ? nsPerFrame[b, l] * b / 1000 : "", l, "%.3f")
            }
            for (k = 1; k <= nr; ++k) {
                a = ratioOf[k]; c = ratioBase[k]
                v = (((b, a) in nsPerFrame) && ((b, c) in nsPerFrame) && nsPerFrame[b, c] > 0) ? nsPerFrame[b, a] / nsPerFrame[b, c] : ""
                line = line "  " cell(v, ratioName[k], "%.2f")
            }
            print line
        }
    }
    else if (table == "pct") {
        line = sprintf("%-7s", "block")
        for (i = 1; i <= nl; ++i) line = line "  " sprintf("%" (width(labels[i]) < 15 ? 15 : width(labels[i])) "s", labels[i])
        print line
        print "        (each cell: p50 / p99 us per block)"
        for (j = 1; j <= nb; ++j) {
            b = blocks[j]
            line = sprintf("%-7s", b)
            for (i = 1; i <= nl; ++i) {
                l = labels[i]; w = width(l) < 15 ? 15 : width(l)
                v = ((b, l) in p50) ? sprintf("%.2f / %.2f", p50[b, l], p99[b, l]) : "-"
                line = line "  " sprintf("%" w "s", v)
            }
            print line
        }
    }
}
