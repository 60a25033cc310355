#!/usr/bin/env bash
# Whole-process cost of each effect (PNG in, PNG out, default parameters) at
# several sizes: wall time, CPU time over wall time (how well the cores are
# used) and peak resident memory over the picture's bytes (width x height x 4).
# The last columns compare each size's time with the previous size's, against
# the growth of the pixel count.
#   bench/scale.sh [BUILD_DIR] [SIZES_MP] [EFFECTS]
#   bench/scale.sh build "1 12 48" "100 101 306"
# THREADS=1 runs every command on one core (oneTBB follows the CPU mask), so
# the rows show how a run scales from one core to all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZES=${2:-1 12 48}
CLI="$BUILD/cli/lumaquill-cli"
[ -x "$CLI" ] || { echo "build first: make build" >&2; exit 1; }
command -v bc >/dev/null && [ -x /usr/bin/time ] || { echo "needs bc and /usr/bin/time: scripts/install-deps.sh bench" >&2; exit 1; }
EFFECTS=${3:-$("$CLI" effects | awk '{print $1}')}
RUN=()
[ "${THREADS:-}" = 1 ] && RUN=(taskset -c 0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-6s %6s %11s %9s %10s %10s %8s\n' effect MP "wall s" "cpu/wall" "peak/pic" "time x" "pixels x"
for e in $EFFECTS; do
  prevTime="" prevPixels=""
  for mp in $SIZES; do
    w=$(echo "sqrt($mp * 1000000 * 4 / 3)" | bc -l | xargs printf '%.0f')
    h=$(echo "$w * 3 / 4" | bc -l | xargs printf '%.0f')
    in="$work/in_${mp}.png"
    # The program's own resize makes the input, so nothing else is needed.
    if [ ! -f "$in" ]; then
      printf 'RESIZE %s %s\n' "$w" "$h" >"$work/resize.lqs"
      "$CLI" -q run "$work/resize.lqs" resources/photos/coffee.png -o "$in"
    fi
    # wall, user, system seconds and peak resident kilobytes
    rm -f "$work/time"
    "${RUN[@]}" /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$CLI" apply "$e" "$in" -o "$work/out.png" \
      >/dev/null 2>&1 || true
    wall="" rss=""
    [ -s "$work/time" ] && read -r wall user sys rss < <(tail -1 "$work/time")
    [ -n "${rss:-}" ] || { printf '%-6s %6s failed\n' "$e" "$mp"; continue; }
    pixels=$((w * h))
    cpu=$(echo "($user + $sys) / ($wall + 0.001)" | bc -l)
    mem=$(echo "$rss * 1024 / ($pixels * 4)" | bc -l)
    growth="" pgrowth=""
    if [ -n "$prevTime" ]; then
      growth=$(echo "$wall / ($prevTime + 0.001)" | bc -l | xargs printf '%.1f')
      pgrowth=$(echo "$pixels / $prevPixels" | bc -l | xargs printf '%.1f')
    fi
    printf '%-6s %6s %11.2f %9.2f %10.2f %10s %8s\n' "$e" "$mp" "$wall" "$cpu" "$mem" "$growth" "$pgrowth"
    prevTime=$wall prevPixels=$pixels
  done
done
