#!/usr/bin/env bash
# Build-time benchmark for the engine: clean builds, then rebuilds after
# touching the engine's report.h and after touching its json.h. Prints
# every run with the count of compiled files and the load average around it,
# and the medians.
#
#   bench/build_time.sh [source-dir] [clean-runs] [rebuild-runs]
#
# The build folder is <source-dir>/build-time; the app is left out (TARN_APP=OFF)
# and every engine target, tests included, is built with -j8.
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
clean_runs="${2:-3}"
rebuild_runs="${3:-3}"
build="$src/build-time"
jobs=8

# Times one build; the count of compiled files goes to $build/compiled.
seconds() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >"$build/log"; t1=$(date +%s.%N)
  grep -c 'Building CXX' "$build/log" >"$build/compiled" || true
  echo "$t1 - $t0" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "machine: $(python3 -c "import sys; sys.path.insert(0, '$src/bench'); from machine import machine_line; print(machine_line('$src'))")"
clean=(); report=(); json=()
for ((i = 1; i <= clean_runs; i++)); do
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_APP=OFF >/dev/null
  before=$(load)
  c=$(seconds cmake --build "$build" -j$jobs)
  echo "clean $i: ${c}s ($(cat "$build/compiled") files); load $before -> $(load)"
  clean+=("$c")
done
for ((i = 1; i <= rebuild_runs; i++)); do
  for header in report json; do
    touch "$src"/engine/*/"$header.h"  # core/report.h; json.h in core or base
    before=$(load)
    t=$(seconds cmake --build "$build" -j$jobs)
    echo "$header.h $i: ${t}s ($(cat "$build/compiled") files); load $before -> $(load)"
    if [ $header = report ]; then report+=("$t"); else json+=("$t"); fi
  done
done
echo "median: clean $(printf '%s\n' "${clean[@]}" | median)s, report.h $(printf '%s\n' "${report[@]}" | median)s, json.h $(printf '%s\n' "${json[@]}" | median)s"
