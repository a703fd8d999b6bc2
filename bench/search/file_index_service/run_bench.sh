#!/usr/bin/env bash
# Builds a 1,000,000-entry tree on tmpfs, then runs the file index service
# benchmark (cold start, typing through the router, a watcher burst, deep
# search beside find and fdfind) in one run. Removes the tree afterwards.
#
#   KELVO_BENCH_WORK=/dev/shm/kelvo-fis bench/search/file_index_service/run_bench.sh
set -euo pipefail

SOURCE_DIR="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD_DIR="${KELVO_FILE_INDEX_SERVICE_BENCH_BUILD:-/tmp/build-fis-release}"
WORK="${KELVO_BENCH_WORK:-/dev/shm/kelvo-file-index-service-bench}"

cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

command -v fdfind >/dev/null || apt-get install -y --no-install-recommends fd-find >/dev/null

cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target kelvo-file-index-service-bench -j4 >/dev/null

rm -rf "$WORK" && mkdir -p "$WORK/scratch"
python3 "$SOURCE_DIR/bench/search/file_index/make_tree.py" "$WORK/home" 1000000

KELVO_FILE_INDEX_SERVICE_TREE="$WORK/home" KELVO_FILE_INDEX_SERVICE_SNAPSHOT="$WORK/snapshot.bin" \
  KELVO_FILE_INDEX_SERVICE_SCRATCH="$WORK/scratch" \
  "$BUILD_DIR/bench/search/file_index_service/kelvo-file-index-service-bench" "$@"
