#!/usr/bin/env bash
# Sizing headquarters: scripts/fleet for a few fleet sizes in turn (default 50, 200 and 1000 shops, 3
# minutes each), each against a fresh nuvhq on SQLite. Prints each run's per-minute and total figures from
# nuvsim fleet and nuvhq's CPU and memory; never fails on a number.
# Usage: bench/fleet.sh [MINUTES] [SHOP COUNTS, comma-separated] [extra nuvsim fleet options]
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-3}
counts=${2:-50,200,1000}
shift $(($# > 2 ? 2 : $#))
for n in ${counts//,/ }; do
    echo "=== $n shops, $minutes minutes"
    # A larger fleet starts over a longer time, as shop computers are switched on over the morning.
    ramp=$((n / 20 > 10 ? n / 20 : 10))
    NUV_FLEET_NO_BUILD=1 scripts/fleet "$n" "$minutes" --ramp "$ramp" "$@" |
        grep -E '^   fleet|^Summary|^   nuvhq|^   fleet page|^fleet (OK|FAILED)|^   nuvsim'
done
