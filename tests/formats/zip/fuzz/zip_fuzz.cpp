// Mutation fuzzer for the archive reader and the Deflate64 inflater. Built on
// request with the sanitizers (target kelvo-zip-fuzz), never by CTest:
//   kelvo-zip-fuzz SECONDS SEED.zip...
// Each round damages a seed archive (byte flips, interesting 16/32-bit
// values, cuts, splices), extracts it into a scratch directory and checks
// that nothing appeared outside it; every other round also feeds the first
// entry's damaged data of a Deflate64 seed straight to the inflater.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive_file.h"
#include "central_directory.h"
#include "decoders.h"
#include "kelvo/zip/extract.h"
#include "memory_input.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Applies one to six random edits in place, each at a position picked afresh within the current
// length. Edits stack, so a later one may hit bytes that an earlier splice brought in. The loop
// stops once the string is empty, because the next position would be taken modulo zero.
void mutate(std::string& bytes, const std::vector<std::string>& seeds, std::mt19937_64& random) {
  static const std::uint32_t kInteresting[] = {
      0, 1, 0x7F, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFE};
  const int steps = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < steps && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0:
      case 1:
        bytes[at] = static_cast<char>(random());
        break;
      case 2: {
        const std::uint32_t value = kInteresting[random() % std::size(kInteresting)];
        const int width = random() % 2 ? 2 : 4;
        // The value goes in low byte first, the order ZIP uses for its numbers, and stops at the
        // end of the string. With width 2 only the low half lands: 0x10000 writes two zero bytes
        // and 0x7FFFFFFF writes FF FF.
        for (int b = 0; b < width && at + b < bytes.size(); ++b)
          bytes[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        break;
      }
      case 3:
        bytes.resize(at);
        break;
      case 4:
        // The count is clamped to what is left after the position, as it is for substr in the
        // splice below, so an edit near the end just takes fewer bytes.
        bytes.erase(at, random() % 64);
        break;
      default: {
        const std::string& other = seeds[random() % seeds.size()];
        const std::size_t from = random() % other.size();
        bytes.insert(at, other.substr(from, random() % 256));
        break;
      }
    }
  }
}

// The compressed bytes of the first Deflate64 entry among the seeds.
std::vector<std::uint8_t> deflate64_seed(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    auto file = kelvo::zip::ArchiveFile::open(path);
    // A seed that cannot be opened or parsed is passed over. If none yields a Deflate64 entry the
    // result is empty, and main then skips the inflater.
    if (!file) continue;
    auto directory = kelvo::zip::read_central_directory(*file, 100);
    if (!directory) continue;
    for (const auto& entry : directory->entries) {
      if (entry.method != 9) continue;
      auto start = kelvo::zip::locate_entry_data(*file, entry, directory->offset);
      std::vector<std::uint8_t> data(entry.compressed_size);
      if (start && file->read_exact(*start, data)) return data;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // At least one seed is required, since each round picks one modulo the number of seeds.
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED.zip...\n", argv[0]);
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  std::vector<std::filesystem::path> paths(argv + 2, argv + argc);
  std::vector<std::string> seeds;
  for (const auto& path : paths) seeds.push_back(read_all(path));
  const std::vector<std::uint8_t> deflate64 = deflate64_seed(paths);

  // The process id keeps fuzzers running side by side out of each other's scratch directories,
  // where a foreign file would count as an escape.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("kelvo-zip-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const std::filesystem::path archive = scratch / "case.zip";
  const std::filesystem::path destination = scratch / "dest";

  std::mt19937_64 random(std::random_device{}());
  std::uint64_t rounds = 0, extracted = 0, inflated = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string bytes = seeds[random() % seeds.size()];
    mutate(bytes, seeds, random);
    // The temporary stream closes at the end of this statement, so the whole case is on disk
    // before extraction opens it.
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    // A refusal is a normal outcome for damaged input and only leaves the counter alone.
    if (kelvo::zip::extract_zip(archive, destination)) ++extracted;
    for (const auto& item : std::filesystem::directory_iterator(scratch)) {
      const auto name = item.path().filename();
      if (name != "dest" && name != "case.zip") {
        std::fprintf(stderr, "escaped: %s\n", item.path().c_str());
        // The failing archive is saved beside the scratch directory, which also stays in place for
        // inspection.
        std::ofstream(scratch.string() + "-escape.zip", std::ios::binary) << bytes;
        return 1;
      }
    }
    // Without this, files from one round would still be there when the next case is extracted.
    std::filesystem::remove_all(destination);

    if (!deflate64.empty() && rounds % 2 == 0) {
      std::vector<std::uint8_t> data = deflate64;
      for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i)
        data[random() % data.size()] = static_cast<std::uint8_t>(random());
      kelvo::zip::testing::MemoryInput input(data);
      auto decoder = kelvo::zip::make_decoder({9, 0, 1u << 24}, input);
      std::vector<std::uint8_t> out(8192);
      // Output is thrown away. The loop ends on an error, at the end of the data, or once 64 MiB
      // have come out, so a damaged stream cannot hold up the deadline check for long.
      for (std::size_t total = 0; decoder && total < (64u << 20);) {
        auto got = (*decoder)->read(out);
        if (!got || *got == 0) break;
        total += *got;
      }
      ++inflated;
    }
    ++rounds;
  }
  std::filesystem::remove_all(scratch);
  std::printf("%llu rounds, %llu extracted whole, %llu inflater runs\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(extracted),
              static_cast<unsigned long long>(inflated));
  return 0;
}
