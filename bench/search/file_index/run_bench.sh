#!/usr/bin/env bash
# Builds a 1,000,000-entry tree on tmpfs, then measures, side by side in one
# run: full walk against fd and find, snapshot save and load, memory per
# entry, and per-keystroke query latency against plocate over the same
# paths. Removes the tree afterwards.
#
#   bench/search/file_index/run_bench.sh [entries] [query]
#
# KELVO_FILE_INDEX_BENCH_BUILD names the build folder (default: a Release
# build of its own in /tmp); one already configured is used as it is.
# KELVO_FILE_INDEX_BENCH_TREE names a tree made before (make_tree.py), which
# is then neither made nor removed.
set -euo pipefail

ENTRIES="${1:-1000000}"
QUERY="${2:-invoice_20}"
SOURCE_DIR="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD_DIR="${KELVO_FILE_INDEX_BENCH_BUILD:-/tmp/build-fi-release}"
WORK="${KELVO_BENCH_WORK:-/dev/shm/kelvo-file-index-bench}"
TREE="${KELVO_FILE_INDEX_BENCH_TREE:-$WORK/home}"

cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

# Bench-only tools, installed on first use.
missing=()
command -v fdfind >/dev/null || missing+=(fd-find)
command -v plocate >/dev/null || missing+=(plocate)
if ((${#missing[@]})); then
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BUILD_DIR" --target kelvo-file-index-bench -j"${KELVO_JOBS:-4}" >/dev/null
BENCH="$BUILD_DIR/bench/search/file_index/kelvo-file-index-bench"

rm -rf "$WORK" && mkdir -p "$WORK"
if [[ -z "${KELVO_FILE_INDEX_BENCH_TREE:-}" ]]; then
  python3 "$SOURCE_DIR/bench/search/file_index/make_tree.py" "$TREE" "$ENTRIES"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Wall, user and system seconds of a command, its output dropped.
timed() { /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -1; }

echo "== peers alone (wall / user+sys CPU, s; load $(load))"
for peer in "fdfind -H -I -j4 ." "fdfind -H -I ." "find"; do
  read -r wall user sys <<<"$(timed $peer "$TREE")"
  echo "$peer: wall $wall s, CPU $(echo "$user + $sys" | bc) s"
done
echo "entries: fd $(fdfind -H -I . "$TREE" | wc -l), find $(($(find "$TREE" | wc -l) - 1))"

# The machine's load moves both: each round runs fd's walk and ours, three
# times each, one right after the other, so a busy spell lands on both alike.
echo "== full walk, fd -H -I -j4 and ours in turn, three rounds (ms, mean of 3; CPU of all threads)"
for round in 1 2 3; do
  fd_wall=0 fd_cpu=0
  for _ in 1 2 3; do
    read -r wall user sys <<<"$(timed fdfind -H -I -j4 . "$TREE")"
    fd_wall=$(echo "$fd_wall + $wall * 1000 / 3" | bc -l)
    fd_cpu=$(echo "$fd_cpu + ($user + $sys) * 1000 / 3" | bc -l)
  done
  ours=$(KELVO_FILE_INDEX_BENCH_TREE="$TREE" "$BENCH" --benchmark_filter='BM_FullWalk/' \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_FullWalk/ {printf "%.0f %.0f", $3, $4}')
  read -r our_wall our_cpu <<<"$ours"
  printf "round %d (load %s): fd -j4 %.0f ms wall, %.0f ms CPU; ours %s ms wall, %s ms CPU; ours/fd %.2f\n" \
    "$round" "$(load)" "$fd_wall" "$fd_cpu" "$our_wall" "$our_cpu" "$(echo "$our_wall / $fd_wall" | bc -l)"
done

echo "== plocate over the same paths (substring of the base name, each prefix of \"$QUERY\")"
updatedb -o "$WORK/plocate.db" -U "$TREE" -l 0
python3 - "$WORK/plocate.db" "$QUERY" <<'PY'
import subprocess, sys, time
db, query = sys.argv[1], sys.argv[2]
times = []
for _ in range(20):
    for n in range(1, len(query) + 1):
        start = time.perf_counter()
        subprocess.run(["plocate", "-d", db, "-b", "-l", "50", query[:n]],
                       stdout=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - start) * 1000)
times.sort()
pick = lambda p: times[min(len(times) - 1, int(p * len(times)))]
print(f"plocate per keystroke (process included): p50 {pick(0.5):.2f} ms, p99 {pick(0.99):.2f} ms")
PY

echo "== kelvo file index (load $(load))"
KELVO_FILE_INDEX_BENCH_TREE="$TREE" KELVO_FILE_INDEX_BENCH_QUERY="$QUERY" "$BENCH"
