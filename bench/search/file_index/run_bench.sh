#!/usr/bin/env bash
# Builds a 1,000,000-entry tree on tmpfs, then measures, side by side in one
# run: full walk against fd and find, snapshot save and load, memory per
# entry, and per-keystroke query latency against plocate over the same
# paths. Removes the tree afterwards.
#
#   bench/search/file_index/run_bench.sh [entries] [query]
set -euo pipefail

ENTRIES="${1:-1000000}"
QUERY="${2:-invoice_20}"
SOURCE_DIR="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD_DIR="${KELVO_FILE_INDEX_BENCH_BUILD:-/tmp/build-fi-release}"
WORK="/dev/shm/kelvo-file-index-bench"
TREE="$WORK/home"

cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

# Bench-only tools, installed on first use.
missing=()
command -v fdfind >/dev/null || missing+=(fd-find)
command -v plocate >/dev/null || missing+=(plocate)
if ((${#missing[@]})); then
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target kelvo-file-index-bench -j"${KELVO_JOBS:-4}" >/dev/null

rm -rf "$WORK" && mkdir -p "$WORK"
python3 "$SOURCE_DIR/bench/search/file_index/make_tree.py" "$TREE" "$ENTRIES"

best_of_three() {  # prints the best wall time in milliseconds of a command
  local best=""
  for _ in 1 2 3; do
    local start end ms
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    if [[ -z "$best" || "$ms" -lt "$best" ]]; then best="$ms"; fi
  done
  echo "$best"
}

echo "== full walk (best of 3, ms; entries listed)"
echo "fd -H -I -j4:  $(best_of_three fdfind -H -I -j4 . "$TREE") ms, $(fdfind -H -I . "$TREE" | wc -l) entries"
echo "fd -H -I:      $(best_of_three fdfind -H -I . "$TREE") ms"
echo "find:          $(best_of_three find "$TREE") ms, $(($(find "$TREE" | wc -l) - 1)) entries"

# The machine's load moves both: ours and fd's four threads take turns, so a
# busy spell lands on both alike.
echo "== full walk, ours and fd -H -I -j4 in turn, three rounds ($(uptime | sed 's/.*load/load/'))"
for round in 1 2 3; do
  fd_ms=$(best_of_three fdfind -H -I -j4 . "$TREE")
  ours=$(KELVO_FILE_INDEX_BENCH_TREE="$TREE" \
    "$BUILD_DIR/bench/search/file_index/kelvo-file-index-bench" --benchmark_filter='BM_FullWalk/' \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_FullWalk/ {printf "%.0f ms", $3}')
  echo "round $round: fd -j4 $fd_ms ms; ours $ours"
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

echo "== kelvo file index"
KELVO_FILE_INDEX_BENCH_TREE="$TREE" KELVO_FILE_INDEX_BENCH_QUERY="$QUERY" \
  "$BUILD_DIR/bench/search/file_index/kelvo-file-index-bench"
