#pragma once
// A TOML reader that keeps no text of its own: it checks the whole document
// (strings, arrays, inline tables, scalars, and which tables a document may
// define twice), builds the tree of what it defines, and notes where in the
// text the things under one key path are written, so that they can be cut
// out while every other byte stays as it was.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::cli_config_cleanup::toml {

struct Node {
  enum class Kind { Table, TableArray, String, Array, Scalar };
  // How a table came to be; it decides whether a later header or dotted key
  // may add to it.
  enum class Origin { Implicit, Header, Dotted, Inline };

  Kind kind = Kind::Table;
  Origin origin = Origin::Implicit;
  std::size_t scope = 0;  // the section or inline table that made a Dotted table
  std::string text;       // a String's value, escapes resolved
  std::map<std::string, std::unique_ptr<Node>, std::less<>> members;  // a Table's
  std::vector<std::unique_ptr<Node>> elements;  // an Array's or a TableArray's

  const Node* find(std::string_view key) const;
};

using KeyPath = std::vector<std::string>;

// Bytes [begin, end) of the text.
struct Span {
  std::size_t begin;
  std::size_t end;
};

struct Document {
  Node root;
  // The outermost pieces of text that define something at or below the
  // watched path: a table's header with its lines (not the comments and
  // blank lines that end its section), a key/value line with its line end,
  // a member of an inline table with one comma beside it. In text order.
  std::vector<Span> watched_spans;
};

// The document, or none when `text` is not valid TOML. An empty `watched`
// watches nothing.
std::optional<Document> parse(std::string_view text, const KeyPath& watched = {});

}  // namespace kelvo::cli_config_cleanup::toml
