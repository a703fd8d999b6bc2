#include <memory>
#include <vector>

#include "database_copy.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser_readers::chromium {

namespace {

// The Bookmarks file's objects and arrays nest at most this deep, so its
// decoding and walking recurse no deeper.
constexpr int kBookmarksMaxDepth = 128;

struct ChromiumNode {
  bool folder = false;
  std::string id;
  std::string name;
  std::string url;
  std::string date_added;
  std::vector<ChromiumNode> children;
};

std::string read_text(JsonCursor& cursor) { return cursor.read_string("a string"); }

ChromiumNode read_node(JsonCursor& cursor);

std::vector<ChromiumNode> read_children(JsonCursor& cursor) {
  std::vector<ChromiumNode> children;
  if (cursor.take_null()) return children;
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  cursor.each_element([&] { children.push_back(read_node(cursor)); });
  return children;
}

// A node's keys may come in any order, "type" last as Chromium writes them:
// the members are gathered, then the type decides which it needs.
ChromiumNode read_node(JsonCursor& cursor) {
  if (cursor.peek() != '{') cursor.fail_type("internally tagged enum ChromiumNode");
  ChromiumNode node;
  std::optional<std::string> type;
  std::optional<std::string> id, name, url, date_added;
  std::optional<std::vector<ChromiumNode>> children;
  const auto once = [&](auto& slot, const std::string& key, auto&& read) {
    if (slot) cursor.fail("duplicate field `" + key + "`");
    slot = read();
  };
  cursor.each_member([&](const std::string& key) {
    if (key == "type") {
      if (type) cursor.fail("duplicate field `type`");
      if (cursor.peek() != '"') cursor.fail_type("variant identifier");
      type = cursor.read_string();
      if (*type != "url" && *type != "folder")
        cursor.fail("unknown variant `" + *type + "`, expected `url` or `folder`");
    } else if (key == "name") {
      once(name, key, [&] { return read_text(cursor); });
    } else if (type &&
               (*type == "folder") == (key == "id" || key == "url" || key == "date_added")) {
      cursor.skip_value();  // a member of the other variant, once the type is known
    } else if (key == "id") {
      once(id, key, [&] { return read_text(cursor); });
    } else if (key == "url") {
      once(url, key, [&] { return read_text(cursor); });
    } else if (key == "date_added") {
      once(date_added, key, [&] { return read_text(cursor); });
    } else if (key == "children") {
      once(children, key, [&] { return read_children(cursor); });
    } else {
      cursor.skip_value();
    }
  });
  if (!type) cursor.fail("missing field `type`");
  const auto require = [&](std::optional<std::string>& slot, const char* key) {
    if (!slot) cursor.fail(std::string("missing field `") + key + "`");
    return std::move(*slot);
  };
  node.folder = *type == "folder";
  node.name = require(name, "name");
  if (node.folder) {
    if (children) node.children = std::move(*children);
  } else {
    node.id = require(id, "id");
    node.url = require(url, "url");
    node.date_added = date_added.value_or("");
  }
  return node;
}

struct ChromiumRoots {
  ChromiumNode bookmark_bar;
  ChromiumNode other;
  std::optional<ChromiumNode> synced;
};

ChromiumRoots read_roots(JsonCursor& cursor) {
  if (cursor.peek() != '{') cursor.fail_type("struct ChromiumRoots");
  std::optional<ChromiumNode> bookmark_bar, other, synced;
  bool synced_seen = false;
  cursor.each_member([&](const std::string& key) {
    if (key == "bookmark_bar" || key == "other") {
      auto& slot = key == "other" ? other : bookmark_bar;
      if (slot) cursor.fail("duplicate field `" + key + "`");
      slot = read_node(cursor);
    } else if (key == "synced") {
      if (synced_seen) cursor.fail("duplicate field `synced`");
      synced_seen = true;
      if (!cursor.take_null()) synced = read_node(cursor);
    } else {
      cursor.skip_value();
    }
  });
  if (!bookmark_bar) cursor.fail("missing field `bookmark_bar`");
  if (!other) cursor.fail("missing field `other`");
  return ChromiumRoots{std::move(*bookmark_bar), std::move(*other), std::move(synced)};
}

ChromiumRoots read_file(std::string_view text) {
  JsonCursor cursor(text, true, kBookmarksMaxDepth);
  if (cursor.peek() != '{') cursor.fail_type("struct ChromiumFile");
  std::optional<ChromiumRoots> roots;
  cursor.each_member([&](const std::string& key) {
    if (key != "roots") return cursor.skip_value();
    if (roots) cursor.fail("duplicate field `roots`");
    roots = read_roots(cursor);
  });
  if (!roots) cursor.fail("missing field `roots`");
  cursor.expect_end();
  return std::move(*roots);
}

std::size_t url_count(const ChromiumNode& node) {
  if (!node.folder) return 1;
  std::size_t count = 0;
  for (const auto& child : node.children) count += url_count(child);
  return count;
}

// Walks a tree it consumes: names and urls move into the records.
struct Walk {
  const BrowserId& browser;
  const std::string id_prefix;
  std::vector<Bookmark>& out;

  void operator()(ChromiumNode& node, const std::vector<std::string>& path) const {
    if (!node.folder) {
      out.push_back(Bookmark{id_prefix + node.id, browser, std::move(node.name),
                             std::move(node.url), path,
                             chromium_micros_to_unix_ms(std::string_view(node.date_added))});
      return;
    }
    std::vector<std::string> inner = path;
    inner.push_back(std::move(node.name));
    for (auto& child : node.children) (*this)(child, inner);
    node.children = {};
  }
};

}  // namespace

ReadResult<Bookmark> read_bookmarks_file(const std::filesystem::path& file,
                                         const BrowserId& browser) {
  if (!file_exists(file)) return std::vector<Bookmark>();
  KELVO_TRY(std::string text, read_small_file(file, SmallFileLimits{.regular_only = true}));
  if (!utf8::is_valid(text))
    return Unexpected("stream did not contain valid UTF-8: " + file.string());
  std::vector<Bookmark> bookmarks;
  try {
    ChromiumRoots roots = read_file(text);
    text = {};  // the tree holds what is needed: a large file is not kept twice
    bookmarks.reserve(url_count(roots.bookmark_bar) + url_count(roots.other) +
                      (roots.synced ? url_count(*roots.synced) : 0));
    const Walk walk{browser, browser.variant + ":" + browser.profile_id + ":", bookmarks};
    walk(roots.bookmark_bar, {});
    walk(roots.other, {});
    if (roots.synced) walk(*roots.synced, {});
  } catch (const JsonReadFailure& failure) {
    return Unexpected(std::string(failure.what()));
  }
  return bookmarks;
}

}  // namespace kelvo::browser_readers::chromium
