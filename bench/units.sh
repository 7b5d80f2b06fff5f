#!/usr/bin/env bash
# Refresh and no-camera tick cost per unit at 1 to 512 units (bench_units),
# three runs, and per benchmark the ratio of the per-unit cost at 512 units
# to that at 8: about 1 for a linear cost, 64 for a quadratic one.
#
#   bench/units.sh [BUILD_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
program="$BUILD/bench/bench_units"
[ -x "$program" ] || { echo "units.sh: no $program (build first)" >&2; exit 2; }

"$program" --benchmark_repetitions=3 --benchmark_min_time=0.2 --benchmark_display_aggregates_only=false \
    2>/dev/null | tee /dev/stderr | awk '
    $1 ~ /^BM_/ && $1 !~ /_(mean|median|stddev|cv)$/ {
        split($1, part, "/units:")
        for (i = 2; i <= NF; ++i) if ($i ~ /^per_unit=/) { v = $i; sub(/^per_unit=/, "", v) }
        # per_unit carries its unit (ns, us, ms): make it microseconds.
        n = v + 0
        if (v ~ /ns$/) n /= 1000; else if (v ~ /ms$/) n *= 1000
        run[part[1], part[2]] += n; seen[part[1], part[2]]++; names[part[1]] = 1
    }
    END {
        printf "\n%-28s %14s %14s %8s\n", "benchmark (3 runs, mean)", "per unit at 8", "at 512", "ratio"
        for (b in names) {
            a = run[b, 8] / seen[b, 8]; z = run[b, 512] / seen[b, 512]
            printf "%-28s %11.2f us %11.2f us %8.2f\n", b, a, z, z / a
        }
    }'
