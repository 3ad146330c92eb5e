#!/usr/bin/env bash
# Ostrel through modrun against sox's reverb (the same comb/all-pass family) on one 48 kHz stereo
# 16-bit file: median wall time of alternating runs, as frames per second and a ratio. Both sides read
# and write the same WAV format; a plain sox copy shows how much of that is file work. Where valgrind is
# installed, instruction counts of both on a short file give a figure that other load cannot disturb.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
MODRUN="$BUILD/bin/modrun"
MODULE="$BUILD/modules/Ostrel.so"
SECONDS_OF_AUDIO=${OSTREL_BENCH_SECONDS:-300}
RUNS=${OSTREL_BENCH_RUNS:-7}
for f in "$MODRUN" "$MODULE"; do [ -e "$f" ] || { echo "ostrel bench: $f missing (build Ostrel and modrun)" >&2; exit 1; }; done
command -v sox >/dev/null || { echo "ostrel bench: sox not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -q -n -r 48000 -c 2 -b 16 "$work/in.wav" synth "$SECONDS_OF_AUDIO" pinknoise vol 0.3
frames=$((SECONDS_OF_AUDIO * 48000))

now() { date +%s.%N; }
time_of() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$work/ostrel.t"; : >"$work/sox.t"; : >"$work/copy.t"
for _ in $(seq "$RUNS"); do
  time_of "$MODRUN" --pin RoomSize=0.5 "$MODULE" "$work/in.wav" "$work/o.wav" >>"$work/ostrel.t"
  time_of sox "$work/in.wav" "$work/s.wav" reverb >>"$work/sox.t"
  time_of sox "$work/in.wav" "$work/c.wav" >>"$work/copy.t"
done
ostrel=$(median <"$work/ostrel.t"); soxr=$(median <"$work/sox.t"); copy=$(median <"$work/copy.t")

awk -v f="$frames" -v o="$ostrel" -v s="$soxr" -v c="$copy" -v secs="$SECONDS_OF_AUDIO" -v runs="$RUNS" 'BEGIN {
  printf "input: %d s of 48 kHz stereo 16-bit pink noise; median of %d alternating runs\n", secs, runs
  printf "%-28s %9s %14s\n", "", "seconds", "frames/s"
  printf "%-28s %9.3f %14.0f\n", "Ostrel (modrun)", o, f / o
  printf "%-28s %9.3f %14.0f\n", "sox reverb", s, f / s
  printf "%-28s %9.3f %14.0f\n", "sox copy (file work only)", c, f / c
  printf "Ostrel speed / sox reverb speed: %.2fx (whole run)\n", s / o
  if (o > c && s > c) printf "  with the copy time taken off both: %.2fx\n", (s - c) / (o - c)
}'

if command -v valgrind >/dev/null; then
  sox -q -n -r 48000 -c 2 -b 16 "$work/short.wav" synth 5 pinknoise vol 0.3
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $NF); print $NF}'; }
  io=$(count "$MODRUN" --pin RoomSize=0.5 "$MODULE" "$work/short.wav" "$work/o.wav")
  is=$(count sox "$work/short.wav" "$work/s.wav" reverb)
  awk -v o="$io" -v s="$is" -v f=$((5 * 48000)) 'BEGIN {
    printf "instructions per frame (callgrind, 5 s): Ostrel %.0f, sox reverb %.0f, ratio %.2fx\n", o / f, s / f, s / o
  }'
fi

# The process entry alone (no file work), for reference.
if [ -x "$BUILD/bin/ostrel_benchmark" ]; then
  "$BUILD/bin/ostrel_benchmark" --benchmark_filter='OstrelProcess/512' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ {for (i = 1; i <= NF; ++i) if ($i ~ /^items_per_second=/) {
      v = $i; sub("items_per_second=", "", v); m = v ~ /M\/s$/ ? 1e6 : (v ~ /k\/s$/ ? 1e3 : 1); sub(/[kM]?\/s$/, "", v)
      printf "Ostrel process entry alone (512-sample blocks): %.1f M frames/s = %.0fx real time at 48 kHz\n", v * m / 1e6, v * m / 48000 }}'
fi
