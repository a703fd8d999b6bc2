/*
 * Feeds byte strings to the line reader in pieces of a chosen size and compares the lines it gives
 * out. The table of cases runs with several piece sizes, since the result must not depend on where
 * the input happens to be cut. A separate test sends a long run without any line feed, where only
 * the cap can end a line.
 */
#include "kelvo/platform/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::platform {
namespace {

constexpr std::size_t kCap = LineReader::kMaxLineBytes;

// The finish call must come after the last piece, as it releases a line that had no line feed.
// Empty input makes no feed call at all and must give no line.
std::vector<std::string> read_all(const std::string& bytes, std::size_t piece) {
  LineReader reader;
  std::vector<std::string> lines;
  const auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    reader.feed(std::string_view(bytes).substr(at, piece), emit);
  reader.finish(emit);
  return lines;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// g++ 12 places this false positive (GCC bug 109299) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(LineReader, SplitsLinesWhateverThePieces) {
  const std::string e_acute = "\xC3\xA9";
  // The cap splits without losing bytes: ten over it gives a full line and one of ten. A line feed
  // right after a full line adds no empty one. The two bytes of a cut-off sequence become a single
  // U+FFFD, not two.
  const std::vector<Case> cases = {
      {"crlf", "a\r\nb\n", {"a", "b"}},
      {"no final line feed", "one\ntwo", {"one", "two"}},
      {"empty lines", "\n\n", {"", ""}},
      {"nothing", "", {}},
      {"lone carriage return stays", "a\rb\n", {"a\rb"}},
      {"invalid byte", "x\xFFy\n", {"x\xEF\xBF\xBDy"}},
      {"truncated sequence at the end", "ok\xE2\x82", {"ok\xEF\xBF\xBD"}},
      {"over the cap",
       std::string(kCap + 10, 'a') + "\n",
       {std::string(kCap, 'a'), std::string(10, 'a')}},
      {"exactly the cap", std::string(kCap, 'b') + "\nc", {std::string(kCap, 'b'), "c"}},
      // A two-byte character straddling the cap moves whole to the next line.
      {"cut on a character boundary",
       std::string(kCap - 1, 'a') + e_acute + "z\n",
       {std::string(kCap - 1, 'a'), e_acute + "z"}},
  };
  // Pieces of one byte separate a carriage return from its line feed and cut every multi-byte
  // character.
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
      EXPECT_EQ(read_all(c.bytes, piece), c.lines) << c.name << " in pieces of " << piece;
}
#pragma GCC diagnostic pop

TEST(LineReader, AMegabyteWithoutLineFeedComesInCappedLines) {
  const auto lines = read_all(std::string(std::size_t{1} << 20, 'x'), 4096);
  // Holds only if the cap divides 1048576 evenly; otherwise a shorter last line would follow.
  ASSERT_EQ(lines.size(), (std::size_t{1} << 20) / kCap);
  for (const auto& line : lines) EXPECT_EQ(line.size(), kCap);
}

}  // namespace
}  // namespace kelvo::platform
