#!/usr/bin/env bash
# Matcher throughput side by side with fzf's: the same 5,700 names from
# corpus.tsv and the same queries typed one character at a time.
#
#   bench/libs/search/compare_fzf.sh [release build dir]
#
# Both run pinned to one core. fzf runs as `fzf --filter` with options that
# make it match like ours (one fuzzy term, case ignored, no Latin
# normalisation, no sorting); its names are repeated so that matching, not
# process start-up, dominates, and the start-up measured on a one-line input
# is subtracted.
set -euo pipefail
export LC_ALL=C.UTF-8

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/build-kelvo-search-release}
core=${KELVO_BENCH_CORE:-0}
repeat=${KELVO_FZF_REPEAT:-50}
bench=$build/bench/libs/search/kelvo-search-bench

if [[ ! -x $bench ]]; then
  cmake -S "$here/../../.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kelvo-search-bench >/dev/null
fi
command -v fzf >/dev/null || { echo "fzf is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cut -f2 "$here/corpus.tsv" >"$work/names"
head -n1 "$work/names" >"$work/one"
for ((i = 0; i < repeat; i++)); do cat "$work/names"; done >"$work/many"
names=$(wc -l <"$work/names")

keystrokes=()
while IFS= read -r query; do
  for ((n = 1; n <= ${#query}; n++)); do keystrokes+=("${query:0:n}"); done
done <"$here/queries.txt"

run_fzf() {  # input file -> elapsed nanoseconds over all keystrokes
  local start end
  start=$(date +%s%N)
  for q in "${keystrokes[@]}"; do
    taskset -c "$core" fzf --filter "$q" --no-extended -i --literal --no-sort <"$1" >/dev/null || true
  done
  end=$(date +%s%N)
  echo $((end - start))
}

echo "names: $names, keystrokes: ${#keystrokes[@]}"
ours=$(taskset -c "$core" "$bench" --benchmark_filter=BM_MatcherThroughput --benchmark_min_time=1 2>/dev/null |
  grep -o 'items_per_second=[0-9.]*[kMG]*' | cut -d= -f2)
echo "kelvo matcher:  ${ours} candidates/s (one thread)"

startup_ns=$(run_fzf "$work/one")
many_ns=$(run_fzf "$work/many")
candidates=$((names * repeat * ${#keystrokes[@]}))
awk -v c="$candidates" -v t="$((many_ns - startup_ns))" -v s="$startup_ns" -v k="${#keystrokes[@]}" 'BEGIN {
  printf "fzf --filter:   %.3fM candidates/s (one core, start-up of %.1f ms a run subtracted)\n",
         c / (t / 1e9) / 1e6, s / k / 1e6 }'
