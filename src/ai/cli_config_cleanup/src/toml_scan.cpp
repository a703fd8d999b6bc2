/*
 * Reads TOML text into a tree of nodes and notes the byte spans of what lies under one watched key
 * path. parse sets a Parser on an empty Document; run goes through the text line by line, a header
 * choosing the current table and a key/value line reading its value by recursive descent and
 * placing it with define. A breach of the grammar or of the limits throws Invalid, which parse
 * turns into an empty result. Spans are offsets into the text given to parse, end excluded.
 */
#include "toml_scan.h"

#include <algorithm>
#include <cstdint>
#include <regex>

namespace kelvo::cli_config_cleanup::toml {

// Looks at direct members only, not along a dotted path. The pointer is borrowed from the tree and
// lives no longer than it.
const Node* Node::find(std::string_view key) const {
  const auto it = members.find(key);
  return it == members.end() ? nullptr : it->second.get();
}

namespace {

// Carries no reason or position: the caller of parse learns only that the text was refused.
struct Invalid {};

// Deeper values and longer keys than any configuration holds are refused,
// so that neither reading nor freeing the tree can exhaust the stack.
constexpr std::size_t kMaxDepth = 128;
// Far longer than any number or date a configuration holds; the scalar
// pattern's matcher recurses per character and would exhaust the stack on
// a longer one.
constexpr std::size_t kMaxScalarLength = 256;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Wider than any one scalar form: it only gathers the token, and is_valid_scalar then judges it as
// a whole.
bool is_scalar_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Control characters other than tab may not appear in strings or comments.
bool is_forbidden_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// The whole token must match: "1_000" passes, "1__0" and "012" do not. No alternative matches an
// empty token, so a key with nothing after its "=" is refused here.
bool is_valid_scalar(const std::string& token) {
  static const std::regex pattern(
      "true|false"
      "|[+-]?(0|[1-9](_?[0-9])*)"
      "|0x[0-9A-Fa-f](_?[0-9A-Fa-f])*|0o[0-7](_?[0-7])*|0b[01](_?[01])*"
      "|[+-]?(0|[1-9](_?[0-9])*)((\\.[0-9](_?[0-9])*)([eE][+-]?[0-9](_?[0-9])*)?"
      "|[eE][+-]?[0-9](_?[0-9])*)"
      "|[+-]?(inf|nan)"
      "|[0-9]{4}-[0-9]{2}-[0-9]{2}([Tt ][0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?"
      "([Zz]|[+-][0-9]{2}:[0-9]{2})?)?"
      "|[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?");
  return std::regex_match(token, pattern);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that escape has already checked for range and surrogates. For example 0xE9
// takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::unique_ptr<Node> make(Node::Kind kind, Node::Origin origin = Node::Origin::Implicit,
                           std::size_t scope = 0) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->origin = origin;
  node->scope = scope;
  return node;
}

// Good for one run: after an Invalid, depth_ and in_array_ are not wound back. It keeps references
// to the watched path and the document and a view of the text, so all three must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const KeyPath& watched, Document& document)
      : text_(text), watched_(watched), document_(document), table_(&document.root) {}

  void run() {
    while (!at_end()) {
      // Taken before the blanks are skipped, so that a span covers the line's indentation too.
      const std::size_t line_start = pos_;
      skip_blanks();
      if (at_end()) break;
      if (peek() == '#' || peek() == '\n' || peek() == '\r') {
        end_of_line();
      } else if (peek() == '[') {
        header(line_start);
      } else {
        key_value_line(line_start);
      }
    }
    // No further header comes to close the last section, so its span is recorded here.
    close_section();
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Gives '\0' past the end, so loops that look for a given character stop there by themselves;
  // at_end tells the end from a NUL in the text.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts(std::string_view what) const { return text_.substr(pos_).starts_with(what); }
  void expect(char c) {
    if (peek() != c || at_end()) throw Invalid{};
    ++pos_;
  }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }
  void skip_comment() {
    if (peek() != '#') return;
    for (++pos_; !at_end() && peek() != '\n'; ++pos_) {
      // Without this stop the '\r' of a CRLF line end would be refused as a control character; a
      // lone '\r' still is.
      if (peek() == '\r' && peek(1) == '\n') break;
      if (is_forbidden_control(peek())) throw Invalid{};
    }
  }
  bool take_newline() {
    if (peek() == '\n') {
      ++pos_;
      return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return true;
    }
    return false;
  }
  void end_of_line() {
    skip_blanks();
    skip_comment();
    if (!at_end() && !take_newline()) throw Invalid{};
  }
  // Inside arrays: blanks, comments and line ends alike.
  void skip_filler() {
    for (;;) {
      skip_blanks();
      skip_comment();
      if (!take_newline()) return;
    }
  }

  // True for the watched path itself and for everything below it: watching a.b covers a.b and
  // a.b.c but not a. An empty watched path covers nothing.
  bool watching(const KeyPath& path) const {
    return !watched_.empty() && path.size() >= watched_.size() &&
           std::equal(watched_.begin(), watched_.end(), path.begin());
  }

  // ---- keys and values

  KeyPath read_key() {
    KeyPath key;
    for (;;) {
      skip_blanks();
      // Three quotes are no key: they fall through to the bare-key branch, which finds no
      // character it accepts and refuses them.
      if (peek() == '"' && !starts("\"\"\"")) {
        ++pos_;
        key.push_back(basic_string_body());
      } else if (peek() == '\'' && !starts("'''")) {
        ++pos_;
        key.push_back(literal_string_body());
      } else {
        const std::size_t from = pos_;
        while (is_bare_key_char(peek())) ++pos_;
        // Refuses an empty part, as in "a..b" or a line that starts with "=".
        if (pos_ == from) throw Invalid{};
        key.emplace_back(text_.substr(from, pos_ - from));
      }
      skip_blanks();
      if (peek() != '.') return key;
      // A key may have kMaxDepth parts; the dot that would start one more is refused.
      if (key.size() == kMaxDepth) throw Invalid{};
      ++pos_;
    }
  }

  void escape(std::string& out) {
    // Pairs of the letter after the backslash and what it stands for.
    static constexpr std::string_view kSimple = "b\bt\tn\nf\fr\r\"\"\\\\";
    const char c = peek();
    ++pos_;
    for (std::size_t i = 0; i < kSimple.size(); i += 2) {
      if (kSimple[i] == c) {
        out += kSimple[i + 1];
        return;
      }
    }
    // The end of the text lands here as well, since '\0' matches none of the pairs.
    if (c != 'u' && c != 'U') throw Invalid{};
    std::uint32_t code = 0;
    // Eight hex digits fill the 32 bits of `code` exactly, so the shift loses nothing before the
    // range check.
    for (std::size_t i = 0, digits = c == 'u' ? 4 : 8; i < digits; ++i) {
      const int digit = hex_value(peek());
      if (digit < 0) throw Invalid{};
      ++pos_;
      code = (code << 4) | static_cast<std::uint32_t>(digit);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) throw Invalid{};
    append_utf8(out, code);
  }

  // Starts just after the opening quote and ends just after the closing one, for keys and values
  // alike. A line end counts as a forbidden control character, which keeps the string on its line.
  std::string basic_string_body() {
    std::string out;
    for (;;) {
      if (at_end()) throw Invalid{};
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        escape(out);
      } else if (is_forbidden_control(c)) {
        throw Invalid{};
      } else {
        out += c;
        ++pos_;
      }
    }
  }

  std::string literal_string_body() {
    const std::size_t from = pos_;
    for (; peek() != '\''; ++pos_) {
      if (at_end() || is_forbidden_control(peek())) throw Invalid{};
    }
    std::string out(text_.substr(from, pos_ - from));
    ++pos_;
    return out;
  }

  // Up to two quotes may stand just before the closing three.
  bool take_multiline_close(char quote, std::string& out) {
    std::size_t run = 0;
    while (peek(run) == quote) ++run;
    // One or two quotes are content: nothing is consumed, and multiline_body adds them as plain
    // text. A run of five gives two quotes of content and the close; six or more are refused.
    if (run < 3) return false;
    if (run > 5) throw Invalid{};
    out.append(run - 3, quote);
    pos_ += run;
    return true;
  }

  std::string multiline_body(char quote) {
    std::string out;
    take_newline();  // a line end right after the opening quotes is not content
    for (;;) {
      if (at_end()) throw Invalid{};
      if (peek() == quote && take_multiline_close(quote, out)) return out;
      // A CRLF inside the string is stored as a single '\n'.
      if (take_newline()) {
        out += '\n';
        continue;
      }
      const char c = peek();
      if (quote == '"' && c == '\\') {
        ++pos_;
        // A backslash ending a line joins it to the next text.
        std::size_t ahead = 0;
        while (peek(ahead) == ' ' || peek(ahead) == '\t') ++ahead;
        if (peek(ahead) == '\n' || (peek(ahead) == '\r' && peek(ahead + 1) == '\n')) {
          pos_ += ahead;
          // Swallows blanks and line ends, empty lines included, up to the next text, so that none
          // of them reaches the content.
          while (take_newline() || peek() == ' ' || peek() == '\t') {
            if (peek() == ' ' || peek() == '\t') ++pos_;
          }
        } else {
          escape(out);
        }
        continue;
      }
      if (is_forbidden_control(c)) throw Invalid{};
      out += c;
      ++pos_;
    }
  }

  std::unique_ptr<Node> read_value(const KeyPath& path) {
    // Two limits, as neither covers the other: nested arrays pass on the same path and grow only
    // depth_, while a header of 100 parts with a key of 100 parts makes a path of 200 at depth
    // one.
    if (++depth_ > kMaxDepth || path.size() > kMaxDepth) throw Invalid{};
    std::unique_ptr<Node> value;
    if (starts("\"\"\"")) {
      pos_ += 3;
      value = make(Node::Kind::String);
      value->text = multiline_body('"');
    } else if (starts("'''")) {
      pos_ += 3;
      value = make(Node::Kind::String);
      value->text = multiline_body('\'');
    } else if (peek() == '"') {
      ++pos_;
      value = make(Node::Kind::String);
      value->text = basic_string_body();
    } else if (peek() == '\'') {
      ++pos_;
      value = make(Node::Kind::String);
      value->text = literal_string_body();
    } else if (peek() == '[') {
      value = array(path);
    } else if (peek() == '{') {
      value = inline_table(path);
    } else {
      value = scalar();
    }
    --depth_;
    return value;
  }

  std::unique_ptr<Node> scalar() {
    std::string token;
    for (;;) {
      while (is_scalar_char(peek())) {
        if (token.size() == kMaxScalarLength) throw Invalid{};
        token += text_[pos_++];
      }
      // A date and a time may be parted by one space.
      const bool date_only = token.size() == 10 && token[4] == '-' && token[7] == '-';
      // "2024-05-01 07:32:00" takes the space after its tenth character and goes round again; the
      // token is then longer than a bare date, so a second space ends it.
      if (!(date_only && peek() == ' ' && is_digit(peek(1)))) break;
      token += text_[pos_++];
    }
    if (!is_valid_scalar(token)) throw Invalid{};
    // The token was needed for the check only; the node records that a scalar stood here, not its
    // text.
    return make(Node::Kind::Scalar);
  }

  std::unique_ptr<Node> array(const KeyPath& path) {
    ++pos_;
    auto node = make(Node::Kind::Array);
    // While this is above zero, inline_table records no spans, so nothing inside an array is
    // marked.
    ++in_array_;
    for (;;) {
      skip_filler();
      if (peek() == ']') break;
      // Elements carry the array's own path, without an index. After a comma the loop looks for
      // "]" first, so a trailing comma is accepted.
      node->elements.push_back(read_value(path));
      skip_filler();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') throw Invalid{};
      break;
    }
    ++pos_;
    --in_array_;
    return node;
  }

  std::unique_ptr<Node> inline_table(const KeyPath& path) {
    ++pos_;
    auto node = make(Node::Kind::Table, Node::Origin::Inline);
    // A scope of its own lets {a.b = 1, a.c = 2} fill one table `a` and keeps other sections and
    // inline tables from adding to it.
    const std::size_t scope = ++scopes_;
    skip_blanks();
    if (peek() == '}') {
      ++pos_;
      return node;
    }
    std::optional<std::size_t> previous_end;
    for (;;) {
      // Only blanks are skipped, and a key must follow a comma: a line end between members or a
      // trailing comma is refused.
      skip_blanks();
      const std::size_t begin = pos_;
      const KeyPath key = read_key();
      expect('=');
      skip_blanks();
      KeyPath member_path = path;
      member_path.insert(member_path.end(), key.begin(), key.end());
      auto value = read_value(member_path);
      const std::size_t end = pos_;
      define(*node, key, scope) = std::move(value);
      skip_blanks();
      const bool comma = peek() == ',';
      if (comma) ++pos_;
      if (comma) skip_blanks();
      // Marks the member where the path first becomes watched; members further down are already
      // covered by it. With a comma after it, the span takes that comma and the blanks behind it:
      // { kelvo = 2, a = 1 } leaves { a = 1 }. As the last member it starts at the end of the
      // previous value, taking the comma in front: {a = 1, kelvo = 2} leaves {a = 1}.
      if (in_array_ == 0 && !watching(path) && watching(member_path)) {
        if (comma)
          document_.watched_spans.push_back({begin, pos_});
        else if (previous_end)
          document_.watched_spans.push_back({*previous_end, end});
        else
          document_.watched_spans.push_back({begin, end});
      }
      if (!comma) break;
      previous_end = end;
    }
    expect('}');
    return node;
  }

  // ---- what a document may define

  // The slot a key/value fills in `table`: dotted parts make tables that only
  // the same section or inline table may add to.
  std::unique_ptr<Node>& define(Node& table, const KeyPath& key, std::size_t scope) {
    // "a.b = 1" and "a.c = 2" in one section share the table `a`; "a = 1" followed by "a.b = 2" is
    // refused, since `a` is no table.
    Node* at = &table;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      auto& slot = at->members[key[i]];
      if (!slot)
        slot = make(Node::Kind::Table, Node::Origin::Dotted, scope);
      else if (slot->kind != Node::Kind::Table || slot->origin != Node::Origin::Dotted ||
               slot->scope != scope)
        throw Invalid{};
      at = slot.get();
    }
    auto& slot = at->members[key.back()];
    // A repeated key is refused. The slot goes back empty, and the caller must fill it at once,
    // because the other methods read a stored slot without a null check.
    if (slot) throw Invalid{};
    return slot;
  }

  Node& descend_for_header(Node& table, const std::string& key) {
    auto& slot = table.members[key];
    // Made as Implicit, so that after [a.b] a later [a] may still open the table.
    if (!slot) slot = make(Node::Kind::Table);
    // A header below an array of tables means its latest element: after a second [[a]], [a.b]
    // belongs to that one. There is one, because open_table adds an element as soon as it makes
    // the array.
    if (slot->kind == Node::Kind::TableArray) return *slot->elements.back();
    if (slot->kind != Node::Kind::Table || slot->origin == Node::Origin::Inline) throw Invalid{};
    return *slot;
  }

  void open_table(const KeyPath& key, bool array_of_tables) {
    Node* at = &document_.root;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) at = &descend_for_header(*at, key[i]);
    auto& slot = at->members[key.back()];
    if (array_of_tables) {
      if (!slot) slot = make(Node::Kind::TableArray);
      // An array written as a value, such as a = [1], has another kind and cannot be extended by
      // [[a]].
      if (slot->kind != Node::Kind::TableArray) throw Invalid{};
      slot->elements.push_back(make(Node::Kind::Table, Node::Origin::Header));
      table_ = slot->elements.back().get();
      return;
    }
    // A table can be opened by one header only: an Implicit one becomes Header here, so a second
    // [a] is refused, as is a header for a table made by dotted keys or inline.
    if (!slot)
      slot = make(Node::Kind::Table, Node::Origin::Header);
    else if (slot->kind == Node::Kind::Table && slot->origin == Node::Origin::Implicit)
      slot->origin = Node::Origin::Header;
    else
      throw Invalid{};
    // Stays valid while the tree grows, because nodes are held by pointer and do not move.
    table_ = slot.get();
  }

  // ---- lines

  void close_section() {
    if (section_watched_) document_.watched_spans.push_back({section_begin_, section_end_});
    // Cleared so that the same section is not recorded again by the next close.
    section_watched_ = false;
  }

  void header(std::size_t line_start) {
    // Must come before the section fields are overwritten below, or the previous section's span
    // would be lost.
    close_section();
    const bool array_of_tables = starts("[[");
    pos_ += array_of_tables ? 2 : 1;
    const KeyPath key = read_key();
    expect(']');
    if (array_of_tables) expect(']');
    end_of_line();
    open_table(key, array_of_tables);
    table_path_ = key;
    // A new scope for each header, so that dotted keys here cannot add to tables that another
    // section's dotted keys made.
    section_scope_ = ++scopes_;
    section_watched_ = watching(key);
    section_begin_ = line_start;
    // The span ends after the header line at first and grows with each key/value line. Blank lines
    // and comments after the last key thus stay outside it, while those between keys are inside.
    section_end_ = pos_;
  }

  void key_value_line(std::size_t line_start) {
    const KeyPath key = read_key();
    expect('=');
    skip_blanks();
    // The full path from the root, so that a dotted key under a shorter header can be recognised
    // as watched too.
    KeyPath path = table_path_;
    path.insert(path.end(), key.begin(), key.end());
    auto value = read_value(path);
    define(*table_, key, section_scope_) = std::move(value);
    end_of_line();
    // In a watched section the line only extends the section's span; elsewhere a watched key gets
    // a span of its own, from its indentation through its line end.
    if (section_watched_)
      section_end_ = pos_;
    else if (watching(path))
      document_.watched_spans.push_back({line_start, pos_});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const KeyPath& watched_;
  Document& document_;
  Node* table_;
  KeyPath table_path_;
  std::size_t scopes_ = 0;
  std::size_t section_scope_ = 0;
  bool section_watched_ = false;
  std::size_t section_begin_ = 0;
  std::size_t section_end_ = 0;
  std::size_t depth_ = 0;
  int in_array_ = 0;
};

}  // namespace

std::optional<Document> parse(std::string_view text, const KeyPath& watched) {
  Document document;
  try {
    // The parser is a temporary that is gone before the document is returned, so its pointer into
    // the root table is not used afterwards.
    Parser(text, watched, document).run();
  } catch (const Invalid&) {
    // The half-filled document is dropped with its spans: a caller gets a whole reading or none.
    return std::nullopt;
  }
  std::sort(document.watched_spans.begin(), document.watched_spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return document;
}

}  // namespace kelvo::cli_config_cleanup::toml
