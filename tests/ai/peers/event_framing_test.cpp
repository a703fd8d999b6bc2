// Our line buffer against eventsource-parser, a standard server-sent-event
// framer: fed the recorded streams a byte at a time, the data lines our
// parsers read are the events it frames (Gemini's CRLF, comment and event
// lines, characters split between chunks).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kelvo/ai_sse/line_buffer.h"
#include "peer_node.h"

namespace kelvo::ai {
namespace {

std::vector<std::string> our_data_lines(const std::string& bytes) {
  ai_sse::LineBuffer buffer;
  std::vector<std::string> lines;
  for (const char byte : bytes) {
    auto fed = buffer.feed(std::string_view(&byte, 1));
    EXPECT_TRUE(fed);
    if (fed) lines.insert(lines.end(), fed->begin(), fed->end());
  }
  if (auto last = buffer.flush()) lines.push_back(*last);
  std::vector<std::string> data;
  for (const std::string& line : lines) {
    if (!line.starts_with("data:")) continue;
    std::string_view rest = std::string_view(line).substr(5);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    data.emplace_back(rest);
  }
  return data;
}

class EventFramingTest : public testing::PeerTest {};

TEST_F(EventFramingTest, OurDataLinesAreTheEventsEventsourceParserFrames) {
  std::size_t streams = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fixture_path(""))) {
    if (entry.path().extension() != ".sse") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++streams;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto framed = testing::run_peer_script("frame_events.mjs", {entry.path().string()});
    ASSERT_TRUE(framed.is_array());
    EXPECT_EQ(framed.get<std::vector<std::string>>(), our_data_lines(bytes.str()));
  }
  EXPECT_GE(streams, 9U);
}

}  // namespace
}  // namespace kelvo::ai
