// The emoji fallback's clean-up against Node's Intl.Segmenter as the
// independent judge of extended grapheme clusters.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelvo/agent_runner/agent_runner.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::agents {
namespace {

// Node's answer for each text: the trimmed text when it is one cluster that
// starts outside ASCII, else the empty text.
std::vector<std::string> judged_by_node(const std::vector<std::string>& texts) {
  const std::string script =
      "const s = new Intl.Segmenter(undefined, {granularity: 'grapheme'});"
      "const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
      "console.log(JSON.stringify(texts.map(t => { const x = t.trim();"
      "  if (!x) return ''; const n = [...s.segment(x)].length;"
      "  return n === 1 && x.codePointAt(0) >= 0x80 ? x : ''; })));";
  const std::string input = kelvo::Json(texts).dump();
  const std::string command = "node -e \"" + script + "\" > node.out <<'EOF'\n" + input + "\nEOF";
  if (std::system(command.c_str()) != 0) return {};
  std::string out;
  if (FILE* file = std::fopen("node.out", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      out.append(buffer, n);
    std::fclose(file);
  }
  std::remove("node.out");
  return kelvo::Json::parse(out).get<std::vector<std::string>>();
}

TEST(EmojiOutputTest, OneClusterOutsideAsciiIsKeptAsNodeSegmentsIt) {
  const std::vector<std::string> texts = {
      "  \U0001F44D  ",                                              // thumbs up
      "\U0001F44D\U0001F44D",                                        // two
      "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",  // a family, joined
      "\U0001F44D\U0001F3FD",                                        // with a skin tone
      "\U0001F1EB\U0001F1F7",                                        // a flag
      "\U0001F1EB\U0001F1F7\U0001F1E9",                              // a flag and a half
      "1\uFE0F\u20E3",                                               // a keycap
      "\u00A9",                                                      // copyright sign
      "\u2764\uFE0F",                                                // heart with its selector
      "e\u0301",                                                     // ASCII with a combining mark
      "\u00E9\u0301\u0302",                                          // marks on a non-ASCII letter
      "ab",
      "",
      " \t\n",
      "\u3000\U0001F600\u3000",
  };
  const auto expected = judged_by_node(texts);
  ASSERT_EQ(expected.size(), texts.size()) << "node did not answer";
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(agent_runner::sanitize_emoji_fallback_output(texts[i]), expected[i]) << i;
}

}  // namespace
}  // namespace kelvo::agents
