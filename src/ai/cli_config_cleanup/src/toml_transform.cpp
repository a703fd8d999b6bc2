/*
 * Takes the "kelvo" entry out of the mcp_servers table of a TOML text, and only when its command
 * and args mark it as ours. cleanup_toml_text parses the text, turns the entry's source positions
 * into byte ranges through entry_text, lets cut drop them, and accepts the result only if it
 * parses back to the same document without the entry. A text that does not parse goes to
 * remove_kelvo_toml_block instead, which finds the block line by line and must leave valid TOML
 * behind. Where neither way succeeds, the caller is told the text is unchanged.
 */
#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config_transforms.h"
#include "kelvo/base/ascii.h"
#include "toml_bounds.h"

namespace kelvo::cli_config_cleanup {

namespace {

// Only the line scan for unparsable text uses this spelling, and it wants the whole trimmed line
// to equal it: a header with spaces inside the brackets is not found that way.
constexpr std::string_view kBlockHeader = "[mcp_servers.kelvo]";

TransformResult unchanged(CleanupOutcome outcome) {
  return {TransformResult::Kind::Unchanged, outcome, {}};
}

// Both halves must be present: args has to be exactly the one string "mcp-server", and the command
// has to pass is_matching_binary. An entry that lacks either is taken as someone else's and stays.
bool is_ours(const CommandAndArgs& entry, const std::optional<std::string>& executable_name) {
  const auto& [command, args] = entry;
  return args && args->size() == 1 && (*args)[0] == "mcp-server" && command &&
         is_matching_binary(*command, executable_name);
}

// The document, or none when the text is not TOML or nests past the bounds.
std::optional<toml::table> parse_toml(std::string_view text) {
  // The bounds are checked first, so a text past them never reaches the library's parser.
  if (!toml_within_bounds(text)) return std::nullopt;
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// An entry that is not a table, or members of another type, leave the matching half empty, which
// is_ours then refuses. An args array with no strings gives an empty list rather than none.
CommandAndArgs extract_toml_command_and_args(const toml::node& entry) {
  CommandAndArgs found;
  const toml::table* table = entry.as_table();
  if (!table) return found;
  if (const auto* command = table->get_as<std::string>("command")) found.first = command->get();
  if (const auto* args = table->get_as<toml::array>("args")) {
    found.second.emplace();
    for (const toml::node& element : *args) {
      if (const auto* text = element.as_string()) found.second->push_back(text->get());
    }
  }
  return found;
}

// Null when "mcp_servers" is missing or is not a table. The pointer leads into `document`, so
// erasing through it changes the document that is compared later.
toml::table* servers_of(toml::table& document) {
  return document.get_as<toml::table>("mcp_servers");
}

// Bytes [begin, end) of the text.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// Byte offsets of the reader's positions: lines from 1, columns from 1 in
// code points.
class TextPositions {
 public:
  explicit TextPositions(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') line_starts_.push_back(i + 1);
  }

  // Walks the line byte by byte and counts a column only when the next byte does not continue a
  // UTF-8 sequence. With "é = 1" and column 2, the first step lands on the second byte of "é" and
  // counts nothing, the next lands on the blank, and the answer is 2. A line or column beyond the
  // text is held at its last line or its end.
  std::size_t offset(const toml::source_position& at) const {
    const std::size_t line = std::min<std::size_t>(at.line, line_starts_.size());
    std::size_t offset = line_starts_[line == 0 ? 0 : line - 1];
    for (toml::source_index column = 1; column < at.column && offset < text_.size();) {
      ++offset;
      if (offset >= text_.size() || (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80)
        ++column;
    }
    return offset;
  }
  std::size_t line_start(const toml::source_position& at) const {
    const std::size_t line = std::min<std::size_t>(at.line, line_starts_.size());
    return line_starts_[line == 0 ? 0 : line - 1];
  }
  // Past the line end of the line holding `offset`.
  std::size_t past_line(std::size_t offset) const {
    const std::size_t end = text_.find('\n', offset);
    return end == std::string_view::npos ? text_.size() : end + 1;
  }
  // Past the end this gives a zero byte, so callers can test a character without checking the
  // offset first.
  char at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

// Whether the table's text is a header of its own ("[...]" or "[[...]]"),
// which then holds the lines up to its section's last key.
bool has_header(const toml::table& table, const TextPositions& positions) {
  // Decided by the byte at the table's recorded start. A table that starts with anything but '['
  // adds no header line of its own, though the lines of its keys are still collected.
  return !table.is_inline() && positions.at(positions.offset(table.source().begin)) == '[';
}

// The lines of everything a non-inline table defines: its headers and every
// key/value line below it.
void collect_lines(const toml::table& table, const TextPositions& positions,
                   std::vector<Span>& spans) {
  // Goes down through sub-tables and arrays of tables, so sections such as [mcp_servers.kelvo.env]
  // are gathered wherever they stand in the text. Pieces come in the order of the table's keys,
  // not of the text, and may repeat; merged sorts and joins them.
  if (has_header(table, positions)) {
    const std::size_t begin = positions.line_start(table.source().begin);
    spans.push_back({begin, positions.past_line(begin)});
  }
  for (const auto& [key, value] : table) {
    const toml::table* sub_table = value.as_table();
    const toml::array* array = value.as_array();
    if (sub_table && !sub_table->is_inline()) {
      // An array written as [{...}] also counts as an array of tables, so the first element's
      // header tells the two forms apart. Without one, the array is an ordinary value and is taken
      // with its key's lines below.
      collect_lines(*sub_table, positions, spans);
    } else if (array && array->is_array_of_tables() && !array->empty() &&
               has_header(*array->front().as_table(), positions)) {
      for (const toml::node& element : *array) collect_lines(*element.as_table(), positions, spans);
    } else {
      // The end lies one past the value's last byte, so the line is looked up from the byte before
      // it; an end that already sits at the start of the next line would otherwise take that line
      // too. A value spread over several lines is covered from its key's line to its closing one.
      const std::size_t end = positions.offset(value.source().end);
      spans.push_back(
          {positions.line_start(key.source().begin), positions.past_line(end == 0 ? 0 : end - 1)});
    }
  }
}

bool blank_or_comment_lines(std::string_view text) {
  for (std::string_view line : ascii::split(text, '\n', ascii::kWhiteSpace))
    if (!line.empty() && !line.starts_with('#')) return false;
  return true;
}

// In text order, joined where they touch or only blank lines and comments
// lie between them (a comment inside the entry's section goes with it).
std::vector<Span> merged(std::vector<Span> spans, std::string_view text) {
  // Sorting must come first, since each piece is compared only with the last one kept. Pieces [0,
  // 20) and [20, 35), then a comment up to 50 and a piece [50, 60), become the single [0, 60).
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> out;
  for (const Span& span : spans) {
    if (!out.empty() &&
        (span.begin <= out.back().end ||
         blank_or_comment_lines(text.substr(out.back().end, span.begin - out.back().end)))) {
      // The larger end is kept because a piece may lie wholly inside the one before it.
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

// A member of an inline table with one comma beside it: the one after it
// and the blanks after that, else the one before it.
Span inline_member(std::string_view text, Span member) {
  // Exactly one comma has to go, or the inline table would no longer parse. In "{a = 1, kelvo =
  // 2}" no comma follows the member at [8, 17), so the one at 6 goes with it and "{a = 1}" is
  // left. A sole member has no comma beside it and is cut alone.
  std::size_t after = member.end;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  if (after < text.size() && text[after] == ',') {
    ++after;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    return {member.begin, after};
  }
  std::size_t before = member.begin;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  if (before > 0 && text[before - 1] == ',') return {before - 1, member.end};
  return member;
}

// The text that defines the servers table's "kelvo" entry.
std::vector<Span> entry_text(const toml::table& servers, std::string_view text) {
  // The caller must have checked that "kelvo" is there, as the iterator is used without a test.
  // `text` must be the very text the table was parsed from, or the positions mean nothing.
  const TextPositions positions(text);
  const auto found = servers.find("kelvo");
  const toml::key& key = found->first;
  const toml::node& entry = found->second;
  const Span member{positions.offset(key.source().begin), positions.offset(entry.source().end)};
  // Inside an inline table the line also holds other members, so only the member's own bytes may
  // go, not whole lines.
  if (servers.is_inline()) return {inline_member(text, member)};
  const toml::table* table = entry.as_table();
  std::vector<Span> spans;
  if (table && !table->is_inline()) {
    collect_lines(*table, positions, spans);
  } else {
    spans.push_back({positions.line_start(key.source().begin),
                     positions.past_line(member.end == 0 ? 0 : member.end - 1)});
  }
  return merged(std::move(spans), text);
}

// Copies what lies between the pieces, which must be in text order. For "abcdef" with [1, 3) and
// [4, 5) it keeps "a", "d" and "f". Pieces that merely touch are fine.
std::optional<std::string> cut(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const Span& span : spans) {
    if (span.begin < from) return std::nullopt;  // overlapping pieces: not ours to guess
    out.append(text.substr(from, span.begin - from));
    from = span.end;
  }
  out.append(text.substr(from));
  return out;
}

// Lines without their ends: "\n", and a "\r" just before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A final line end does not add an empty line: "a\n" gives just "a". A last line without "\n"
  // keeps its "\r".
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// `name = "value"` or `name = 'value'`, escapes left as written.
std::optional<std::string> quoted_after_equals(std::string_view rest) {
  rest = ascii::trim(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  const std::string_view value = ascii::trim(rest.substr(1));
  if (value.size() < 2) return std::nullopt;
  const char quote = value.front();
  // The closing quote must be the last character, so a value followed by a comment is not read.
  // The size test above keeps a lone quote from serving as both ends.
  if ((quote != '"' && quote != '\'') || value.back() != quote) return std::nullopt;
  return std::string(value.substr(1, value.size() - 2));
}

// Splits at every comma, even one inside quotes, and takes the quotes off a piece only when both
// ends match. An array that runs over several lines has no ']' on this line and gives none.
std::optional<std::vector<std::string>> list_after_equals(std::string_view rest) {
  rest = ascii::trim(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  const std::string_view value = ascii::trim(rest.substr(1));
  if (value.size() < 2 || value.front() != '[' || value.back() != ']') return std::nullopt;
  std::vector<std::string> pieces;
  for (std::string piece :
       ascii::split(value.substr(1, value.size() - 2), ',', ascii::kWhiteSpace)) {
    if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') &&
        piece.back() == piece.front())
      piece = piece.substr(1, piece.size() - 2);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

// A small reader for a block the TOML parser could not be given. A longer key such as "command_x"
// is dropped because '=' must come next after the name, and a later valid line replaces an earlier
// one.
CommandAndArgs parse_block_command_and_args(std::string_view block) {
  CommandAndArgs found;
  for (std::string_view line : split_lines(block)) {
    line = ascii::trim(line);
    if (line.starts_with("command")) {
      if (auto command = quoted_after_equals(line.substr(7))) found.first = std::move(command);
    } else if (line.starts_with("args")) {
      if (auto args = list_after_equals(line.substr(4))) found.second = std::move(args);
    }
  }
  return found;
}

std::optional<std::string> remove_kelvo_toml_block(
    std::string_view text, const std::optional<std::string>& executable_name) {
  if (text.find(kBlockHeader) == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  std::optional<std::size_t> start;
  std::size_t end = lines.size();
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = ascii::trim(lines[i]);
    // The block runs from its header to the next line that begins with '[', or to the end of the
    // text. Meeting the header again starts over, so the last such block is the one judged.
    if (trimmed == kBlockHeader) {
      start = i;
      end = lines.size();
      inside = true;
    } else if (inside && trimmed.starts_with('[')) {
      end = i;
      inside = false;
    }
  }
  if (!start) return std::nullopt;

  std::string block;
  for (std::size_t i = *start; i < end; ++i) block.append(lines[i]).append(i + 1 < end ? "\n" : "");
  if (!is_ours(parse_block_command_and_args(block), executable_name)) return std::nullopt;

  std::size_t cut_from = *start;
  if (cut_from > 0 && ascii::trim(lines[cut_from - 1]).empty()) --cut_from;
  std::string out;
  // A flag rather than a test for empty output: when the first kept line is blank, the output is
  // still empty but the next line needs its separator.
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= cut_from && i < end) continue;
    if (!first) out += '\n';
    out.append(lines[i]);
    first = false;
  }
  if (text.ends_with('\n') && !out.ends_with('\n')) out += '\n';
  // The removal counts only if the block was all that kept the text from parsing; otherwise the
  // text stays untouched.
  if (!parse_toml(out)) return std::nullopt;
  return out;
}

TransformResult cleanup_toml_text(const std::string& text,
                                  const std::optional<std::string>& executable_name) {
  auto document = parse_toml(text);
  if (!document) {
    if (text.find(kBlockHeader) == std::string::npos) return unchanged(CleanupOutcome::Unreadable);
    auto fallback = remove_kelvo_toml_block(text, executable_name);
    if (!fallback) return unchanged(CleanupOutcome::Unreadable);
    return {TransformResult::Kind::NewText, CleanupOutcome::Removed, std::move(*fallback)};
  }
  toml::table* servers = servers_of(*document);
  if (!servers || !servers->contains("kelvo"))
    return {TransformResult::Kind::NotPresent, CleanupOutcome::NotPresent, {}};
  if (!is_ours(extract_toml_command_and_args(*servers->get("kelvo")), executable_name))
    return unchanged(CleanupOutcome::NotOurs);
  // Must run before the entry is erased below, because the ranges are read from the entry's own
  // nodes.
  auto rewritten = cut(text, entry_text(*servers, text));
  // What is written must read back as the same document without the entry.
  // (A NaN equals nothing, so a file holding one is left as it is.)
  servers->erase("kelvo");
  const auto check = rewritten ? parse_toml(*rewritten) : std::nullopt;
  // A server table that held only the entry goes with it when nothing defined it but the entry.
  if (check && servers->empty() && !check->contains("mcp_servers")) document->erase("mcp_servers");
  // A lone [mcp_servers.kelvo] leaves no servers table in the new text, so the emptied one was
  // dropped from the document too; where [mcp_servers] has its own header, both sides keep it
  // empty. Any other difference discards the rewrite.
  if (!check || *check != *document) return unchanged(CleanupOutcome::Unreadable);
  return {TransformResult::Kind::NewText, CleanupOutcome::Removed, std::move(*rewritten)};
}

}  // namespace kelvo::cli_config_cleanup
