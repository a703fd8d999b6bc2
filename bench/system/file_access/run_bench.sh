#!/usr/bin/env bash
# Builds the trees and the 1 GiB file, then runs the file access benchmark
# beside fd, bash and dd in one run, with the machine's load before and after.
# Removes them afterwards. Extensions may not read below /dev, so /dev/shm
# will not do: KELVO_BENCH_WORK names a folder on a tmpfs mounted elsewhere
# (mount -t tmpfs -o size=4g tmpfs DIR). KELVO_FILE_ACCESS_BENCH_BUILD names a
# build folder; one already configured (with KELVO_BUILD_BENCH) is used as it
# is, otherwise a Release one is configured there.
#
#   KELVO_BENCH_WORK=/mnt/tmpfs/fa bench/system/file_access/run_bench.sh
#   KELVO_BENCH_WORK=/mnt/tmpfs/fa bench/system/file_access/run_bench.sh \
#     --benchmark_filter='BM_Glob/|BM_FdGlob/./1'
set -euo pipefail

SOURCE_DIR="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD_DIR="${KELVO_FILE_ACCESS_BENCH_BUILD:-/tmp/build-fa-release}"
WORK="${KELVO_BENCH_WORK:-/tmp/kelvo-file-access-bench}"

cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

command -v fdfind >/dev/null || apt-get install -y --no-install-recommends fd-find >/dev/null

if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BUILD_DIR" --target kelvo-file-access-bench -j"${KELVO_JOBS:-4}" >/dev/null

rm -rf "$WORK" && mkdir -p "$WORK"
# Just under the 100,000-entry visit limit, and a tree well past it.
python3 "$SOURCE_DIR/bench/search/file_index/make_tree.py" "$WORK/home" 99000
python3 "$SOURCE_DIR/bench/search/file_index/make_tree.py" "$WORK/big" 300000
# Text lines, so windows align on whole characters. yes ends on SIGPIPE when
# head has its bytes: fed through a process substitution, its status is not
# the pipeline's, which pipefail would stop the script on.
head -c 1073741824 < <(yes "0123456789 the quick brown fox jumps over the lazy dog, 0123456789") \
  >"$WORK/home/big.txt"

uptime
KELVO_FILE_ACCESS_TREE="$WORK/home" KELVO_FILE_ACCESS_BIG_TREE="$WORK/big" \
  KELVO_FILE_ACCESS_BIG_FILE="$WORK/home/big.txt" \
  "$BUILD_DIR/bench/system/file_access/kelvo-file-access-bench" "$@"
uptime
