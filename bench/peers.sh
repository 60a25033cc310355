#!/usr/bin/env bash
# Whole-command comparisons with peer libraries on the same photograph, ours
# and theirs alternated in one run so both see the same machine. Each row is
# the median of RUNS runs; "net" subtracts each side's own PNG decode + encode
# of the same picture (ours: a script that only resets; OpenCV: imread + imwrite;
# ImageMagick: convert IN OUT), leaving the processing alone.
#   bench/peers.sh [BUILD_DIR] [RUNS] [MP]
# The OpenCV peers need the benchmark build with -DLQ_BENCH_PEERS=ON (make bench
# configures it); rows whose peer is missing are skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-3}
MP=${3:-12}
CLI="$BUILD/cli/lumaquill-cli"
PEER="$BUILD/bench/lq_peer"
[ -x "$CLI" ] || { echo "build first: make build" >&2; exit 1; }
for tool in bc convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool: scripts/install-deps.sh bench" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The photograph at MP megapixels (4:3), made by the program's own resize.
w=$(echo "sqrt($MP * 1000000 * 4 / 3)" | bc -l | xargs printf '%.0f')
h=$(echo "$w * 3 / 4" | bc -l | xargs printf '%.0f')
printf 'RESIZE %s %s\n' "$w" "$h" >"$work/resize.lqs"
"$CLI" -q run "$work/resize.lqs" resources/photos/coffee.png -o "$work/in.png"
printf 'RESET\n' >"$work/noop.lqs"

# name | our command | peer label | peer command. Ours first in odd runs,
# theirs first in even ones.
PAIRS=(
  "roundtrip|$CLI -q run $work/noop.lqs $work/in.png -o $work/o.png|OpenCV imread + imwrite|$PEER roundtrip $work/in.png $work/p.png"
  "roundtrip|$CLI -q run $work/noop.lqs $work/in.png -o $work/o.png|ImageMagick convert|convert $work/in.png $work/p.png"
  "100 Pencil Sketch 1|$CLI -q apply 100 $work/in.png -o $work/o.png|OpenCV pencilSketch|$PEER pencilSketch $work/in.png $work/p.png"
  "300 Watercolor|$CLI -q apply 300 $work/in.png -o $work/o.png|OpenCV stylization|$PEER stylization $work/in.png $work/p.png"
  "304 Impasto|$CLI -q apply 304 $work/in.png -o $work/o.png|ImageMagick -paint 4|convert $work/in.png -paint 4 $work/p.png"
  "305 Brushstrokes 2|$CLI -q apply 305 $work/in.png -o $work/o.png|OpenCV xphoto oilPainting(7,1)|$PEER oilPainting $work/in.png $work/p.png"
)

seconds() {
  local s e
  s=$(date +%s.%N)
  # shellcheck disable=SC2086
  $1 >/dev/null 2>&1 || { echo "failed: $1" >&2; return 0; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }

usable() {  # the peer's command exists and succeeds once
  local cmd=$1
  [ -x "${cmd%% *}" ] || command -v "${cmd%% *}" >/dev/null || return 1
  # shellcheck disable=SC2086
  $cmd >/dev/null 2>&1
}

declare -A ours theirs
for i in "${!PAIRS[@]}"; do
  IFS='|' read -r _ _ label peer <<<"${PAIRS[$i]}"
  usable "$peer" || { echo "skipped: $label (not available; make bench builds it)"; unset "PAIRS[$i]"; }
done
for run in $(seq "$RUNS"); do
  for i in "${!PAIRS[@]}"; do
    IFS='|' read -r _ mine _ peer <<<"${PAIRS[$i]}"
    if ((run % 2)); then
      ours[$i]+="$(seconds "$mine") " theirs[$i]+="$(seconds "$peer") "
    else
      theirs[$i]+="$(seconds "$peer") " ours[$i]+="$(seconds "$mine") "
    fi
  done
done

printf '%s MP photograph (%s x %s), whole command, median of %s alternated runs\n' "$MP" "$w" "$h" "$RUNS"
printf '%-22s %9s  %-32s %9s %8s %8s\n' "ours" "s" "peer" "s" "ours/pr" "net"
rtOurs=""
declare -A rtPeer
for i in "${!PAIRS[@]}"; do
  IFS='|' read -r name _ label _ <<<"${PAIRS[$i]}"
  o=$(tr ' ' '\n' <<<"${ours[$i]}" | grep . | median || true)
  t=$(tr ' ' '\n' <<<"${theirs[$i]}" | grep . | median || true)
  if [ -z "$o" ] || [ -z "$t" ]; then
    printf '%-22s failed beside %s\n' "$name" "$label"
    continue
  fi
  family=${label%% *}
  if [ "$name" = roundtrip ]; then
    rtOurs=$o rtPeer[$family]=$t net="-"
  elif [ -n "$rtOurs" ] && [ -n "${rtPeer[$family]:-}" ]; then
    net=$(echo "($o - $rtOurs) / ($t - ${rtPeer[$family]})" | bc -l | xargs printf '%.2f')
  else
    net="?"
  fi
  printf '%-22s %9.2f  %-32s %9.2f %8.2f %8s\n' "$name" "$o" "$label" "$t" "$(echo "$o / $t" | bc -l)" "$net"
done
