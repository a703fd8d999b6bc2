#!/usr/bin/env bash
# Instructions per keystroke of the merged-search benchmark under callgrind,
# which a loaded machine does not change: p50, p99 and max, overall and by
# query length, over every keystroke the benchmark types.
#
#   bench/search/merged_search/count_instructions.sh [in-process|socket] [build]
#
# In process it counts the router's handling of each call. Over the socket it
# counts the client's call (writing the request, reading and parsing the
# reply) and the server's reading, handling and answering of the line, on
# their two threads. A keystroke is its calls together: the built-in-rows
# call first for queries of two or more characters, then the full one. The
# first keystroke builds the index, and is the max. With SLOWEST=N it also
# prints the N costliest keystrokes and their queries. Needs valgrind and
# objcopy.
set -euo pipefail

MODE="${1:-in-process}"
SOURCE_DIR="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD_DIR="${2:-$SOURCE_DIR/build}"
BENCH="$BUILD_DIR/bench/search/merged_search/kelvo-merged-search-bench"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

case "$MODE" in
  in-process)
    FILTER='^BM_MergedSearch/'
    TOGGLES=(--toggle-collect='kelvo::ipc::Router::handle(*')
    ;;
  socket)
    FILTER='^BM_MergedSearchOverSocket/'
    TOGGLES=(--toggle-collect='kelvo::host::IpcSocketClient::call(*'
             --toggle-collect='*Connection::take_lines()'
             --toggle-collect='*Connection::deliver_reply(*')
    ;;
  *)
    echo "usage: $0 [in-process|socket] [build folder]" >&2
    exit 2
    ;;
esac

# Valgrind cannot read the split, compressed debug information of the
# everyday build; the symbol table it needs stays in a copy without it.
objcopy --strip-debug "$BENCH" "$OUT/bench"

# One profile part per call: the keystroke's own function is inlined, the
# lambda that sends each call is not. Valgrind runs one thread at a time, so
# the run gets one CPU, the first of those it may use: the socket's ends then
# sleep rather than poll while they wait, and count no polling.
CPU="$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')"
(cd "$OUT" && taskset -c "$CPU" valgrind --tool=callgrind --collect-atstart=no "${TOGGLES[@]}" \
  --dump-before='*Fixture::keystroke(*' ./bench --benchmark_filter="$FILTER" >log.txt 2>&1)

python3 - "$OUT" "$SOURCE_DIR/bench/libs/search" "${SLOWEST:-0}" <<'EOF'
import glob, os, sys

out, corpus, slowest = sys.argv[1], sys.argv[2], int(sys.argv[3])

def prefixes(query):
    text = query.encode()
    return [text[:end] for end in range(1, len(text) + 1)
            if end == len(text) or (text[end] & 0xC0) != 0x80]

# The keystrokes in the order the benchmark types them.
keys = []
for line in open(corpus + "/queries.txt", encoding="utf-8"):
    if line.rstrip("\n"):
        keys += prefixes(line.rstrip("\n"))
for extra in ["@clip", "@window left", "@bar branch", "coffee brew", "/usr/share/doc",
              "~/Documents/rep"]:
    keys += prefixes(extra)

def chars(text):
    return sum(1 for c in text.strip(b" \t\n\r\x0b\x0c") if (c & 0xC0) != 0x80)

def part(name):
    # callgrind.out.PID.PART, and callgrind.out.PID for what ran last
    fields = os.path.basename(name).split(".")
    return int(fields[3]) if len(fields) == 4 else 1 << 30

costs = []
for name in sorted(glob.glob(out + "/callgrind.out.*"), key=part):
    for line in open(name):
        if line.startswith("totals:"):
            costs.append(int(line.split()[1]))
            break
costs = costs[1:]  # what ran before the first call

def bucket(n):
    return "1" if n <= 1 else "2" if n == 2 else "3-5" if n <= 5 else "6+"

by_length, every, typed, at = {}, [], [], 0
while at < len(costs):
    for key in keys:
        calls = 2 if chars(key) >= 2 else 1
        if at + calls > len(costs):
            at = len(costs)
            break
        total = sum(costs[at:at + calls])
        at += calls
        every.append(total)
        typed.append(key)
        by_length.setdefault(bucket(chars(key)), []).append(total)

def show(name, values):
    values = sorted(values)
    q = lambda p: values[min(len(values) - 1, int(p * len(values)))]
    print(f"{name:>8}: {len(values):5} keystrokes  p50 {q(0.5):>11,}  p99 {q(0.99):>11,}"
          f"  max {values[-1]:>12,}  mean {sum(values) // len(values):>11,}")

show("all", every)
for name in ["1", "2", "3-5", "6+"]:
    if name in by_length:
        show("len " + name, by_length[name])
for total, key in sorted(zip(every, typed), reverse=True)[:slowest]:
    print(f"{total:>14,}  {key.decode(errors='replace')!r}")
EOF
