/*
 * Cuts one highlighted excerpt from a row in three passes: tokenise and match each column, score
 * candidate windows, copy the winning stretch of text. The first pass keeps tokens as byte
 * offsets; scoring then works purely on token positions, and copying turns them back into bytes of
 * the original text, so case and punctuation survive. A candidate window begins at a match or at
 * the sentence start before it, and ties keep the earlier candidate. A row without a match still
 * yields the opening of its first column.
 */
#include "snippet.h"

#include <algorithm>
#include <cstdint>

#include "tokenizer.h"

namespace kelvo::storage::prefix_index {

namespace {

struct Token {
  int start, end;
};

// A phrase matching the token at `position`; a column's instances are in
// position order, then phrase order, as FTS5 lists them.
struct Instance {
  int position;
  int phrase;
};

struct Column {
  // A view of the caller's string, which must outlive the column.
  std::string_view text;
  std::vector<Token> tokens;
  std::vector<Instance> instances;
  // Positions of tokens that open a sentence: the first one, and any that
  // follows white space after a "." or ":".
  std::vector<int> sentence_starts;
};

// In "Done. Next" the scan back from "Next" crosses a space and stops at the ".", so it opens a
// sentence; in "3.14" no white space is crossed before "14", so it does not.
bool opens_sentence(std::string_view text, int start) {
  int i = start - 1;
  char c = 0;
  for (; i >= 0; --i) {
    c = text[std::size_t(i)];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
  }
  return i != start - 1 && (c == '.' || c == ':');
}

Column read_column(std::string_view text, const std::vector<std::string>& phrases) {
  Column column{text, {}, {}, {}};
  for_each_token(text, [&](std::string_view token, int start, int end) {
    const int position = int(column.tokens.size());
    if (position == 0 || opens_sentence(text, start)) column.sentence_starts.push_back(position);
    column.tokens.push_back({start, end});
    // A phrase repeated in the query matches under each of its numbers, so one token can then
    // count as several distinct phrases.
    for (std::size_t p = 0; p < phrases.size(); ++p)
      if (token.starts_with(phrases[p])) column.instances.push_back({position, int(p)});
  });
  return column;
}

// Which phrases a window has seen, cleared in O(1) by a new generation.
class SeenPhrases {
 public:
  explicit SeenPhrases(std::size_t phrases) : marks_(phrases, 0) {}
  void clear() { ++generation_; }
  bool see(int phrase) {
    auto& mark = marks_[std::size_t(phrase)];
    const bool seen = mark == generation_;
    mark = generation_;
    return seen;
  }

 private:
  std::vector<std::uint64_t> marks_;
  // Starts above the marks' initial 0, so that no phrase counts as seen at first.
  std::uint64_t generation_ = 1;
};

struct WindowScore {
  int score = 0;
  int first = -1;  // position of the window's first instance
  int last = 0;    // one past its last instance
};

// 1000 for each distinct phrase in [from, from + size), 1 for each repeat.
WindowScore score_window(const Column& column, int from, int size, SeenPhrases& seen) {
  WindowScore result;
  const std::int64_t end = std::int64_t(from) + size;
  auto it = std::lower_bound(column.instances.begin(), column.instances.end(), from,
                             [](const Instance& i, int position) { return i.position < position; });
  seen.clear();
  for (; it != column.instances.end() && it->position < end; ++it) {
    // Phrase 0 at positions 3 and 7 and phrase 1 at 5 score 1000 + 1000 + 1 = 2001 in a window of
    // 12 from 3, with first 3 and last 8.
    result.score += seen.see(it->phrase) ? 1 : 1000;
    if (result.first < 0) result.first = it->position;
    result.last = it->position + 1;
  }
  return result;
}

// The window's start moved so that its instances sit in the middle.
int centred_start(const WindowScore& window, int size, int column_size) {
  // With instances over [10, 13) and size 12, 9 tokens are spare: 4 go before, so the start is 6.
  // In a column of 15 tokens that would overrun the end, so it becomes 3. The clamp to 0 comes
  // last because a column shorter than the window makes the previous one negative.
  std::int64_t start = window.first - (size - (window.last - window.first)) / 2;
  if (start + size > column_size) start = column_size - size;
  if (start < 0) start = 0;
  return int(start);
}

struct Best {
  int score = 0, column = 0, start = 0, column_size = 0;
};

Best best_window(const std::vector<Column>& columns, int size, SeenPhrases& seen) {
  Best best;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& column = columns[c];
    const int column_size = int(column.tokens.size());
    for (const auto& instance : column.instances) {
      const int at = instance.position;
      const auto window = score_window(column, at, size, seen);
      if (window.score > best.score)
        best = {window.score, int(c), centred_start(window, size, column_size), column_size};
      if (column.sentence_starts.empty() || column_size <= size) continue;
      const auto after =
          std::upper_bound(column.sentence_starts.begin() + 1, column.sentence_starts.end(), at);
      const int sentence = *(after - 1);
      // A match that itself opens the sentence gets no bonus: its window was scored above.
      if (sentence >= at) continue;
      // The bonus outweighs repeats but not another distinct phrase (1120 against 2000). The
      // sentence may lie too far back to reach the match; its window then scores 120 at most if
      // empty and loses to the 1000 the match already earned.
      const int score =
          score_window(column, sentence, size, seen).score + (sentence == 0 ? 120 : 100);
      if (score > best.score) best = {score, int(c), sentence, column_size};
    }
  }
  return best;
}

std::string highlight(const Column& column, int range_start, int range_end, int column_size,
                      const SnippetArguments& arguments) {
  std::string out;
  if (range_start > 0) out += arguments.ellipsis;
  // Matched positions from the window on; phrases on one token make one mark.
  std::vector<int> marks;
  for (const auto& instance : column.instances)
    if (instance.position >= range_start && (marks.empty() || marks.back() != instance.position))
      marks.push_back(instance.position);
  std::size_t next_mark = 0;
  std::size_t copied = 0;
  auto copy_to = [&](int offset) {
    out.append(column.text.substr(copied, std::size_t(offset) - copied));
    copied = std::size_t(offset);
  };
  for (int position = range_start; position <= range_end && position < int(column.tokens.size());
       ++position) {
    const auto& token = column.tokens[std::size_t(position)];
    // A window from position 0 leaves `copied` at 0 instead, which keeps text standing before the
    // first token.
    if (range_start && position == range_start) copied = std::size_t(token.start);
    if (next_mark < marks.size() && marks[next_mark] == position) {
      copy_to(token.start);
      out += arguments.open;
      copy_to(token.end);
      out += arguments.close;
      ++next_mark;
    }
    if (position == range_end) copy_to(token.end);
  }
  if (range_end >= column_size - 1)
    out.append(column.text.substr(copied));
  else
    out += arguments.ellipsis;
  return out;
}

}  // namespace

std::string snippet(const std::vector<std::string>& columns,
                    const std::vector<std::string>& phrases, const SnippetArguments& arguments) {
  std::vector<Column> read;
  read.reserve(columns.size());
  for (const auto& text : columns) read.push_back(read_column(text, phrases));
  if (read.empty()) return {};
  SeenPhrases seen(phrases.size());
  const int size = arguments.max_tokens;
  const Best best = best_window(read, size, seen);
  const auto& column = read[std::size_t(best.column)];
  // A size of 0 means no window was chosen, as a matched column has at least one token.
  const int column_size = best.column_size ? best.column_size : int(column.tokens.size());
  return highlight(column, best.start, best.start + size - 1, column_size, arguments);
}

}  // namespace kelvo::storage::prefix_index
