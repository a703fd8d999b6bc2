// Splitting a reply body into lines: line ends, carriage returns, characters
// split between chunks, the bound on a line, and the cost of a long one.

#include "kelvo/ai_sse/line_buffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::ai_sse {
namespace {

using Lines = std::vector<std::string>;

// Each chunk is fed in turn and the lines it completes are compared with the entry of the same
// index, so a row also fixes when a line comes out, not only that it does.
TEST(LineBuffer, SplitsChunksIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Lines> lines;  // what each feed returns
    std::optional<std::string> rest;
  };
  // Bytes are decoded once the line is whole: \xC3 is held until \xA9 arrives, and decoding chunk
  // by chunk would turn each half into a replacement character. The literals around \xFF are split
  // because a hex escape would otherwise take in the letter b.
  const Case cases[] = {
      {"an empty line in its place; the rest held until its line feed",
       {"data: a\n\ndata: b", "\r\n"},
       {{"data: a", ""}, {"data: b"}},
       std::nullopt},
      {"no line feed, then an empty chunk", {"abc", ""}, {{}, {}}, "abc"},
      {"a carriage return at a chunk's end", {"x\r", "\n"}, {{}, {"x"}}, std::nullopt},
      {"CR LF alone", {"\r\n"}, {{""}}, std::nullopt},
      {"a lone CR stays in the line", {"a\rb\n"}, {{"a\rb"}}, std::nullopt},
      {"only one CR before the LF goes", {"a\r\r\n"}, {{"a\r"}}, std::nullopt},
      {"a character split between chunks", {"\xC3", "\xA9\n"}, {{}, {"\xC3\xA9"}}, std::nullopt},
      {"an invalid byte",
       {"a\xFF"
        "b\n"},
       {{"a\xEF\xBF\xBD"
         "b"}},
       std::nullopt},
      {"a rest ending in CR", {"abc\r"}, {{}}, "abc"},
      {"a rest of CR alone", {"\r"}, {{}}, ""},
      {"nothing held", {"a\n"}, {{"a"}}, std::nullopt},
      {"several lines and a long held one",
       {"one\ntw", "o-", "-two\nthree\n\nfour"},
       {{"one"}, {}, {"two--two", "three", ""}},
       "four"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer buffer;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      auto lines = buffer.feed(c.chunks[i]);
      ASSERT_TRUE(lines) << lines.error().message();
      EXPECT_EQ(*lines, c.lines[i]) << "feed " << i;
    }
    // The flush drops one trailing CR as a line feed would, so "\r" gives an empty string, which
    // is a value, while nothing held gives nullopt. It also empties the buffer, hence nullopt the
    // second time.
    EXPECT_EQ(buffer.flush(), c.rest);
    EXPECT_EQ(buffer.flush(), std::nullopt);
  }
}

TEST(LineBuffer, ALineOverTheBoundFailsAndReleasesWhatItHeld) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t failing_feed;
  };
  // With a bound of 8, "0123" and "4567" may be held and "89" makes ten bytes, so feed 2 fails. In
  // the second row "ok" fits, yet the whole feed fails and that line is not returned.
  const Case cases[] = {
      {"held across chunks", {"0123", "4567", "89"}, 2},
      {"whole in one chunk, after a line that fits", {"ok\n0123456789\n"}, 0},
      {"completed by its line feed", {"01234567", "8\n"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer buffer(8);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      auto lines = buffer.feed(c.chunks[i]);
      if (i < c.failing_feed) {
        ASSERT_TRUE(lines);
        continue;
      }
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error().variant(), ai_types::AiError::Variant::Other);
      EXPECT_EQ(lines.error().message(), "stream line longer than 8 bytes");
    }
    // Spent: later lines are refused, nothing is left to flush.
    auto later = buffer.feed("fine\n");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "stream line longer than 8 bytes");
    EXPECT_EQ(buffer.flush(), std::nullopt);
  }

  LineBuffer exact(8);
  auto fits = exact.feed("01234567\r\n");
  ASSERT_FALSE(fits) << "the CR counts, the LF does not";
  LineBuffer just(8);
  EXPECT_EQ(*just.feed("01234567\n"), Lines{"01234567"});
}

TEST(LineBuffer, AGigabyteWithoutALineFeedStopsAtTheDefaultBound) {
  const std::string piece(64 << 10, 'x');
  LineBuffer buffer;
  std::size_t accepted = 0;
  // The default bound of 8388608 bytes holds exactly 128 pieces of 65536. The 129th fails, and so
  // does each later one with the same message, so the held bytes stop growing long before the
  // gigabyte is through.
  for (std::size_t fed = 0; fed < (std::size_t{1} << 30); fed += piece.size()) {
    auto lines = buffer.feed(piece);
    if (!lines) {
      EXPECT_EQ(lines.error().message(), "stream line longer than 8388608 bytes");
      continue;
    }
    EXPECT_TRUE(lines->empty());
    ++accepted;
  }
  EXPECT_EQ(accepted, LineBuffer::kDefaultMaxLineBytes / piece.size());
}

TEST(LineBuffer, ALongLineFedInManyPiecesArrivesWhole) {
  // 16384 pieces of 4 KiB: scanning the held bytes again on every feed would
  // read half a terabyte and outlast the suite's time limit.
  const std::string piece(4 << 10, 'x');
  constexpr std::size_t kPieces = 16384;
  // The bound is set to the line's exact length, 16384 * 4096 = 67108864 bytes, because the
  // default would refuse it. The closing line feed is not counted.
  LineBuffer buffer(kPieces * piece.size());
  for (std::size_t i = 0; i < kPieces; ++i) ASSERT_TRUE(buffer.feed(piece)->empty());
  auto lines = buffer.feed("\n");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front().size(), kPieces * piece.size());
}

}  // namespace
}  // namespace kelvo::ai_sse
