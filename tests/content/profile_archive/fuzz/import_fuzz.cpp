// Mutation fuzzer for the profile archive import and the Raycast export
// parser. Built on request with the sanitizers (target kelvo-import-fuzz),
// never by CTest:
//   kelvo-import-fuzz SECONDS SEED...
// Each round damages a seed (byte flips, interesting 16/32-bit values, cuts,
// splices), hands it to unpack_archive through a scratch file and to
// parse_export, and checks the import wrote nothing beside the scratch file.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kelvo/profile_archive/profile_archive.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace {

// Feeds damaged copies of the seed files to both parsers until the time is up. The main loop picks
// a seed, lets mutate damage the copy, writes it to the scratch file and passes the same bytes to
// each parser. A refusal is a normal outcome; the run fails when a parser crashes or a second
// entry appears in the scratch folder.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Applies one to six random edits in place. The list of seeds must not be empty, since its size is
// used as a divisor; main makes sure of this by asking for at least one seed.
void mutate(std::string& bytes, const std::vector<std::string>& seeds, std::mt19937_64& random) {
  static const std::uint32_t kInteresting[] = {
      0, 1, 0x7F, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFE};
  const int steps = 1 + static_cast<int>(random() % 6);
  // A cut at position 0 empties the string, and the next step would then divide by a size of zero.
  for (int i = 0; i < steps && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0:
      case 1:
        bytes[at] = static_cast<char>(random());
        break;
      case 2: {
        const std::uint32_t value = kInteresting[random() % std::size(kInteresting)];
        // The value is written low byte first, and two bytes keep only its lower half: 0x10000
        // becomes 00 00. The loop stops at the end of the string.
        const int width = random() % 2 ? 2 : 4;
        for (int b = 0; b < width && at + b < bytes.size(); ++b)
          bytes[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        break;
      }
      case 3:
        bytes.resize(at);
        break;
      case 4:
        // erase stops at the end of the string by itself, so the count needs no check.
        bytes.erase(at, random() % 64);
        break;
      default: {
        const std::string& other = seeds[random() % seeds.size()];
        // A seed file that is empty or could not be read gives an empty string, which has no
        // position to splice from.
        if (other.empty()) break;
        const std::size_t from = random() % other.size();
        bytes.insert(at, other.substr(from, random() % 256));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) seeds.push_back(read_all(argv[i]));
  // The process id keeps runs at the same time out of each other's folder; the count of entries
  // below needs a folder of its own.
  const auto scratch =
      std::filesystem::temp_directory_path() / ("kelvo-import-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const auto archive = scratch / "input.kelvo";
  std::mt19937_64 random(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[1]));
  std::uint64_t rounds = 0;
  std::uint64_t accepted = 0;
  const std::optional<kelvo::SecretString> password(std::in_place, "pw");
  const std::optional<kelvo::SecretString> no_password;
  while (std::chrono::steady_clock::now() < end) {
    std::string bytes = seeds[random() % seeds.size()];
    mutate(bytes, seeds, random);
    {
      // The block closes the stream, so all bytes are in the file before the import opens it.
      std::ofstream out(archive, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    // Key derivations are slow: the password only every 64th round.
    const bool with_password = rounds % 64 == 0;
    // Round 0 uses the password, so even a very short run tries it. Each parser can add one to the
    // count, so 100 rounds may report up to 200 accepted.
    if (kelvo::profile_archive::import_profile(archive, with_password ? password : no_password))
      ++accepted;
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (kelvo::raycast_import::parse_export(
            data, with_password ? std::optional<std::string_view>("pw") : std::nullopt))
      ++accepted;
    // The one entry allowed is input.kelvo. This exit skips the removal of the folder, so the
    // input that caused it stays there for study.
    if (std::distance(std::filesystem::directory_iterator(scratch), {}) != 1) {
      std::fprintf(stderr, "the import wrote beside its input\n");
      return 1;
    }
    ++rounds;
  }
  std::filesystem::remove_all(scratch);
  std::printf("%llu rounds, %llu accepted\n", static_cast<unsigned long long>(rounds),
              static_cast<unsigned long long>(accepted));
  return 0;
}
