#!/usr/bin/env bash
# The storage walk against du, gdu, ncdu and the reference walker on a
# generated home folder of a million files: warm cache, medians of several
# runs, peak memory, and a short time budget. A benchmark, not a test: run it
# by hand on an idle machine and copy the summary into BENCHMARKS.md.
#
#   bench/storage_bench.sh            # data in /work/benchdata
#   BENCH_DATA=/tmp/bench BENCH_FILES=200000 TARN=build/tarn bench/storage_bench.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=${BENCH_DATA:-/work/benchdata}
files=${BENCH_FILES:-1000000}
runs=${BENCH_RUNS:-7}
probe_src=${WALKPROBE_SRC:-/work/shared/bench/walkprobe.c}
home=$data/home$((files / 1000))k
out=$data/results
mkdir -p "$out"

for tool in gdu ncdu hyperfine; do
  if ! command -v "$tool" >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y gdu ncdu hyperfine
    break
  fi
done

# TARN names a tarn already built; otherwise a Release build is made here.
tarn=${TARN:-}
if [[ -z $tarn ]]; then
  cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$repo/build-bench" -j4 --target tarn >/dev/null
  tarn=$repo/build-bench/tarn
fi
probe=$out/walkprobe
cc -O2 -pthread -o "$probe" "$probe_src"

python3 "$repo/bench/gen_home.py" "$home" --files "$files"

# The scan reads only the generated home; nothing else is asked of the
# machine (no Spotlight, no disk tools, no app folders).
export TARN_STORAGE_HOME=$home XDG_STATE_HOME=$out/state XDG_CONFIG_HOME=$out/config
export TARN_STORAGE_NO_SPOTLIGHT=1 TARN_STORAGE_NO_DISKUTIL=1 TARN_STORAGE_APPS= TARN_STORAGE_SYSTEM_APPS=
unset TARN_STORAGE_BUDGET
storage_json=$out/state/tarn/storage.json

echo "== correctness"
# Regular files, each (device, inode) once, allocated blocks of 512 bytes.
read -r want_files want_bytes < <(find "$home" -type f -printf '%D %i %b\n' | sort -u |
  awk '{n++; b += $3 * 512} END {printf "%d %.0f\n", n, b}')
"$tarn" large --json >/dev/null
# Every file lies below one top-level folder, so the depth-1 folder credits
# of storage.json add up to the whole walk when all of them are listed.
read -r got_files got_bytes got_tops partial < <(python3 - "$storage_json" "$home" <<'EOF'
import json, sys
st = json.load(open(sys.argv[1]))
home = sys.argv[2].rstrip("/")
tops = [f for f in st["folders"] if f["path"].count("/") == home.count("/") + 1]
print(sum(f["files"] for f in tops), sum(f["bytes"] for f in tops), len(tops), st["partial"])
EOF
)
want_tops=$(find "$home" -mindepth 1 -maxdepth 1 -type d | wc -l)
echo "oracle: $want_files files, $want_bytes bytes; tarn: $got_files files, $got_bytes bytes ($got_tops of $want_tops top folders, partial $partial)"
if [[ $want_files != "$got_files" || $want_bytes != "$got_bytes" || $want_tops != "$got_tops" || $partial != False ]]; then
  echo "MISMATCH: the walk does not agree with find" >&2
  exit 1
fi

echo "== timing (warm cache, $runs runs each)"
hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$out/hyperfine.json" \
  -n "tarn large --json" "$tarn large --json >/dev/null" \
  -n "du -s" "du -s $home" \
  -n "gdu" "gdu -n -p -s -c $home" \
  -n "ncdu" "ncdu -0 -o /dev/null $home" \
  -n "walkprobe 8" "$probe $home 8" >/dev/null

echo "== peak memory"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
declare -A rss
rss["tarn large --json"]=$(peak "$tarn" large --json)
rss["du -s"]=$(peak du -s "$home")
rss["gdu"]=$(peak gdu -n -p -s -c "$home")
rss["ncdu"]=$(peak ncdu -0 -o /dev/null "$home")
rss["walkprobe 8"]=$(peak "$probe" "$home" 8)

echo "== budget"
start=$(date +%s.%N)
TARN_STORAGE_BUDGET=300ms "$tarn" large --json >/dev/null
budget_secs=$(printf '%.2f' "$(echo "$(date +%s.%N) - $start" | bc)")
budget_partial=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["partial"])' "$storage_json")

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
mem=$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
fs=$(df --output=fstype "$home" | tail -1)
{
  echo "Machine: $(nproc) cores, $cpu, $mem, $fs on $(uname -r); $want_files files, $(du -sh "$home" | cut -f1) on disk."
  echo
  echo "| command | median | vs tarn | peak RSS |"
  echo "|---|---|---|---|"
  python3 - "$out/hyperfine.json" <<EOF
import json, sys
res = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
rss = {$(for k in "${!rss[@]}"; do printf '"%s": %s, ' "$k" "${rss[$k]}"; done)}
base = res["tarn large --json"]
for name, med in res.items():
    print(f"| {name} | {med:.3f} s | {med / base:.2f}x | {rss[name] / 1024:.0f} MB |")
EOF
  echo
  echo "With TARN_STORAGE_BUDGET=300ms: returned in ${budget_secs}s, partial $budget_partial."
} | tee "$out/summary.md"
