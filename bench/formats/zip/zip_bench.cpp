// Extracting a 10 MB package of 2,000 entries into tmpfs, beside `unzip -q`
// of the same archive as the yardstick.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kelvo/zip/extract.h"
#include "scratch_dir.h"

namespace {

// The static directory object lives until the program exits, so the archive and both destinations
// stay under one root for all benchmarks.
const std::filesystem::path& bench_root() {
  static const kelvo::bench::ScratchDir root("zip-bench");
  return root.path();
}

// 2,000 deflated entries in 40 directories, about 10 MB once extracted:
// source-like text with some incompressible bytes in every file.
const std::filesystem::path& package() {
  // Built by the first call and reused afterwards. If the lambda throws, the static stays
  // uninitialised and the next call tries again.
  static const std::filesystem::path archive = [] {
    const std::filesystem::path path = bench_root() / "package.kelvo";
    // The seed makes the words repeat between runs, but os.urandom ignores it, so the archive's
    // bytes differ. Entry 41 becomes dir01/file0041.js.
    const std::string script = R"(import os, random, sys, zipfile
random.seed(1)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(2000):
        words = ' '.join(random.choice(['const', 'let', 'value', 'return', 'function', str(i)]) for _ in range(700))
        z.writestr('dir%02d/file%04d.js' % (i % 40, i), words.encode() + os.urandom(1000))
)";
    const std::filesystem::path script_path = bench_root() / "make_package.py";
    // The temporary stream is flushed and closed at the end of this statement, before python3
    // reads the script.
    std::ofstream(script_path) << script;
    const std::string command = "python3 '" + script_path.string() + "' '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the package");
    return path;
  }();
  return archive;
}

// The bytes an extraction wrote, counted once so throughput is of extracted data.
std::uint64_t extracted_bytes(const std::filesystem::path& destination) {
  // Only the first call walks the tree, so the destination must exist then; later calls return the
  // stored sum whatever path they get.
  static const std::uint64_t total = [&] {
    std::uint64_t sum = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(destination))
      if (item.is_regular_file()) sum += item.file_size();
    return sum;
  }();
  return total;
}

void clear(const std::filesystem::path& destination) {
  // Counts before deleting: the benchmarks ask for the sum again after their last clear, when the
  // tree is gone.
  extracted_bytes(destination);
  std::filesystem::remove_all(destination);
}

// A high-water mark, in KiB on Linux, that never falls.
long peak_resident_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ExtractZip(benchmark::State& state) {
  const std::filesystem::path destination = bench_root() / "ours";
  package();
  // Read after the archive exists, so making it is outside both the baseline and the timed loop.
  const long resident_before = peak_resident_kib();
  for (auto _ : state) {
    const auto extracted = kelvo::zip::extract_zip(package(), destination);
    if (!extracted) state.SkipWithError(extracted.error().message().c_str());
    // Deleting 2,000 files is not part of extracting, so it happens with the timing paused.
    state.PauseTiming();
    clear(destination);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * extracted_bytes(destination));
  // Growth of the peak resident set over the whole run: streaming keeps it small.
  state.counters["peak_rss_growth_KiB"] =
      static_cast<double>(peak_resident_kib() - resident_before);
}
BENCHMARK(BM_ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipCommand(benchmark::State& state) {
  const std::filesystem::path destination = bench_root() / "unzip";
  package();
  // -o overwrites without asking, so the command cannot stop at a prompt.
  const std::string command =
      "unzip -q -o '" + package().string() + "' -d '" + destination.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    state.PauseTiming();
    clear(destination);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * extracted_bytes(destination));
}
// Real time is needed here: unzip works in a child process, whose CPU time is not in this
// process's own.
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
