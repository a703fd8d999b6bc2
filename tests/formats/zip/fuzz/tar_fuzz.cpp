// Mutation fuzzer for the tar.gz extractor. Built on request with the
// sanitizers (target kelvo-tar-fuzz, which also writes the seeds of
// make_tar_seeds.py into tar-seeds/ beside it), never by CTest:
//   kelvo-tar-fuzz SECONDS SEED.tar...
// Each round damages a seed tar (bytes, header fields with their checksum
// made right again so the damage reaches past the checksum test, type flags,
// cuts, splices), compresses it, now and then damages the compressed bytes
// instead, and extracts it, every fourth round under small caps. A round
// fails when anything appears outside the destination, when it runs past a
// time limit (the archive stays in the scratch directory) or when the
// process grows past a memory limit.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kelvo/zip/extract.h"

namespace {

// Repeats rounds of damaging a seed archive and extracting it until the given time is up, watching
// for files outside the destination, hangs and memory growth. main loads the seeds, then each
// round passes a copy through mutate and gzip, writes it to the scratch directory, extracts it
// there and checks the result. The destination is cleared after each good round, while a failing
// round leaves the scratch directory with its archive in place. Each run draws a new random seed,
// so that saved archive is the way to repeat a failure.
constexpr unsigned kRoundSeconds = 20;
// This is 1 GiB, counted in KiB because that is the unit getrusage reports on Linux.
constexpr long kMaxResidentKiB = 1024 * 1024;
// The seeds' absolute links name this directory; each run swaps in its own.
constexpr std::string_view kPlaceholder = "kelvo-tar-fuzz-XXXXXXXX";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks that a whole 512-byte block remains before looking for the ustar mark at offset 257, so
// callers may pass any offset.
bool looks_like_header(const std::string& bytes, std::size_t at) {
  return at + 512 <= bytes.size() && bytes.compare(at + 257, 5, "ustar") == 0;
}

// Recomputes the header's sum as tar defines it, with the eight checksum bytes counted as spaces.
// The sum is at most 512 * 255 = 130560, or 377000 in octal, so six digits always suffice.
// snprintf ends them with a NUL, and the last byte is set back to a space.
void fix_checksum(std::string& bytes, std::size_t at) {
  if (at + 512 > bytes.size()) return;
  std::memset(&bytes[at + 148], ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[at + i]);
  std::snprintf(&bytes[at + 148], 8, "%06o", sum);
  bytes[at + 155] = ' ';
}

// Looks only at block boundaries, where tar headers sit. File content that happens to look like a
// header on a boundary is included too.
std::vector<std::size_t> headers_of(const std::string& bytes) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512)
    if (looks_like_header(bytes, at)) found.push_back(at);
  return found;
}

// Octal text a header field might hold, from ordinary to hostile.
std::string number_text(std::mt19937_64& random, std::size_t width) {
  static const std::uint64_t kInteresting[] = {0,    1,     511,      512,         513,
                                               0777, 07777, 1u << 20, 0xFFFFFFFFu, 077777777777ull};
  // About a third of the values are fully random; the others come from the list of ten.
  const std::uint64_t value = random() % 3 == 0 ? random() : kInteresting[random() % 10];
  char text[32];
  // Pads to one digit less than the field, so 511 in a field of 8 becomes 0000777. A longer number
  // keeps just its leading digits, so the text never spills into the next field.
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  return std::string(text).substr(0, width - 1);
}

// Changes one thing in the header at this offset, which must start a whole block inside bytes.
// Every replacement has the same length as what it overwrites, so later blocks stay where they
// are.
void mutate_header(std::string& bytes, std::size_t at, std::mt19937_64& random) {
  struct Field {
    std::size_t offset, width;
  };
  static const Field kNumbers[] = {{100, 8}, {124, 12}, {136, 12}};
  static const char kTypes[] = "0125LKxg7346\0Sv";
  switch (random() % 4) {
    case 0: {
      const Field field = kNumbers[random() % std::size(kNumbers)];
      const std::string text = number_text(random, field.width);
      bytes.replace(at + field.offset, text.size(), text);
      break;
    }
    case 1:
      // The list contains a NUL as a type of its own, so its length comes from sizeof less the
      // closing NUL; strlen would stop early and miss the last two types.
      bytes[at + 156] = kTypes[random() % (sizeof kTypes - 1)];
      break;
    case 2: {  // a name or link field, or the ustar prefix
      static const std::size_t kNames[] = {0, 157, 345};
      static const char* kPieces[] = {"../", "/", "./", "a/", "..", "in/", "out/", "//"};
      // Starts up to 39 bytes into the field, so a piece can land in the middle of a name as well
      // as at its start.
      const std::size_t field = kNames[random() % 3] + random() % 40;
      const std::string piece = kPieces[random() % std::size(kPieces)];
      bytes.replace(at + field, piece.size(), piece);
      break;
    }
    default:
      bytes[at + random() % 512] = static_cast<char>(random());
  }
  // One time in eight the old checksum stays, so the checksum test itself is still exercised.
  if (random() % 8 != 0) fix_checksum(bytes, at);
}

// Applies one to five changes, each to the result of the one before. Headers are searched again at
// each step because cuts and insertions move them, and the loop stops when nothing is left to
// damage.
void mutate(std::string& bytes, const std::vector<std::string>& seeds, std::mt19937_64& random) {
  const int steps = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < steps && !bytes.empty(); ++i) {
    const std::vector<std::size_t> headers = headers_of(bytes);
    const std::size_t at = random() % bytes.size();
    switch (random() % 7) {
      // Three of the seven choices go to headers, which carry the names, sizes and types the
      // extractor acts on.
      case 0:
      case 1:
      case 2:
        if (!headers.empty()) mutate_header(bytes, headers[random() % headers.size()], random);
        break;
      case 3:
        bytes[at] = static_cast<char>(random());
        break;
      case 4:
        // Cuts either anywhere or at a block boundary. With at = 1300, for instance, the second
        // form keeps 1024 bytes.
        bytes.resize(random() % 2 ? at : at / 512 * 512);
        break;
      case 5:  // a whole block removed or repeated
        if (random() % 2)
          bytes.erase(at / 512 * 512, 512);
        else
          bytes.insert(at / 512 * 512, bytes.substr(at / 512 * 512, 512 * (1 + random() % 4)));
        break;
      default: {  // blocks of another seed
        const std::string& other = seeds[random() % seeds.size()];
        // Dividing by the number of whole blocks needs a seed of at least one block, which main
        // ensures when it loads them.
        const std::size_t from = random() % (other.size() / 512) * 512;
        bytes.insert(at / 512 * 512, other.substr(from, 512 * (1 + random() % 8)));
      }
    }
  }
}

std::string gzip(const std::string& bytes, int level) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Room for the largest possible result, so one deflate call with Z_FINISH completes the stream;
  // the string is then cut to what was written.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Mutated modes may leave directories closed; open them so they can go.
void make_removable(const std::filesystem::path& directory) {
  ::chmod(directory.c_str(), 0700);
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error))
    if (!item.is_symlink(error) && item.is_directory(error)) make_removable(item.path());
}

// Caps low enough for small seeds to reach, so the paths that stop an extraction midway are run as
// well.
kelvo::zip::ExtractLimits small_limits() {
  kelvo::zip::ExtractLimits limits;
  limits.max_written_bytes = 64 * 1024;
  limits.max_entries = 40;
  limits.max_ratio = 20;
  limits.ratio_floor_bytes = 8 * 1024;
  limits.max_name_bytes = 300;
  limits.max_extension_bytes = 2048;
  return limits;
}

// Runs inside a signal handler, so it uses only write and _exit. Nothing is cleaned up, which
// keeps the archive for a later look.
void on_alarm(int) {
  const char text[] = "round ran past the time limit; the archive is case.tar.gz\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED.tar...\n", argv[0]);
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  char unique[32];
  // Eight digits give the same length as the placeholder, so replacing one by the other moves no
  // byte of the seed.
  std::snprintf(unique, sizeof unique, "kelvo-tar-fuzz-%08d", static_cast<int>(::getpid()));
  const std::filesystem::path scratch = std::filesystem::path("/tmp") / unique;
  const std::filesystem::path archive = scratch / "case.tar.gz";
  const std::filesystem::path destination = scratch / "dest";
  const std::filesystem::path outside = scratch / "outside";
  // Stays empty in a good run, so anything found in it later was put there by an extraction.
  std::filesystem::create_directories(outside);

  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::string seed = read_all(argv[i]);
    for (std::size_t at = seed.find(kPlaceholder); at != std::string::npos;
         at = seed.find(kPlaceholder, at)) {
      seed.replace(at, kPlaceholder.size(), unique);
      // A name changed inside a header makes its checksum wrong, so it is set right again; at /
      // 512 * 512 is the start of the block holding the name.
      if (looks_like_header(seed, at / 512 * 512)) fix_checksum(seed, at / 512 * 512);
    }
    if (seed.size() >= 512) seeds.push_back(std::move(seed));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed of a block or more\n");
    return 2;
  }
  std::fprintf(stderr, "scratch directory %s\n", scratch.c_str());
  ::signal(SIGALRM, on_alarm);

  std::mt19937_64 random(std::random_device{}());
  std::uint64_t rounds = 0, extracted = 0, refused = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string bytes = seeds[random() % seeds.size()];
    mutate(bytes, seeds, random);
    std::string compressed = gzip(bytes, 1 + static_cast<int>(random() % 9));
    // One round in eight also damages up to three compressed bytes, which tests the handling of
    // broken gzip data.
    if (random() % 8 == 0)
      for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i)
        compressed[random() % compressed.size()] = static_cast<char>(random());
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << compressed;

    ::alarm(kRoundSeconds);
    const auto result = rounds % 4 == 0
                            ? kelvo::zip::extract_tar_gz(archive, destination, small_limits())
                            : kelvo::zip::extract_tar_gz(archive, destination);
    ::alarm(0);
    if (result) ++extracted;
    // Validation errors are counted apart from other failures, such as broken archives, for the
    // summary at the end.
    if (!result && result.error().variant() == kelvo::AppError::Variant::Validation) ++refused;

    bool escaped = !std::filesystem::is_empty(outside);
    // Only the three known names may stand beside each other here; anything else was written past
    // the destination.
    for (const auto& item : std::filesystem::directory_iterator(scratch)) {
      const auto name = item.path().filename();
      if (name != "dest" && name != "case.tar.gz" && name != "outside") escaped = true;
    }
    if (escaped) {
      std::fprintf(stderr, "an entry landed outside the destination; the archive is %s\n",
                   archive.c_str());
      return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // This is the peak since the process started and never falls, so the round that first passes
    // the limit is the one whose archive is kept.
    if (usage.ru_maxrss > kMaxResidentKiB) {
      std::fprintf(stderr, "resident memory reached %ld KiB; the archive is %s\n", usage.ru_maxrss,
                   archive.c_str());
      return 1;
    }
    // Must come before remove_all, which could not empty a directory whose mode an archive has
    // closed.
    make_removable(destination);
    std::filesystem::remove_all(destination);
    ++rounds;
  }
  std::filesystem::remove_all(scratch);
  std::printf("%llu rounds: %llu extracted whole, %llu with an entry refused, the rest failed\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(extracted),
              static_cast<unsigned long long>(refused));
  return 0;
}
