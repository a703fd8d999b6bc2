#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "database_copy.h"
#include "kelvo/base/small_file.h"
#include "kelvo/browser_readers/readers.h"
#include "plist_depth.h"

namespace kelvo::browser_readers::safari {

namespace {

// Each bookmark level is a dictionary and its "Children" array, with room
// for the root's own.
constexpr int kPlistMaxDepth = 2 * kSafariMaxDepth + 4;
constexpr std::string_view kLeafType = "WebBookmarkTypeLeaf";

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

class BadFile : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The string under `key`: nothing when absent, a refusal when of another type.
std::optional<std::string> string_member(plist_t node, const char* key) {
  plist_t item = plist_dict_get_item(node, key);
  if (item == nullptr) return std::nullopt;
  if (plist_get_node_type(item) != PLIST_STRING)
    throw BadFile(std::string("invalid type for \"") + key + "\", expected a string");
  char* value = nullptr;
  plist_get_string_val(item, &value);
  std::string text = value ? value : "";
  std::free(value);
  return text;
}

// Every node is checked, a leaf's children too; only containers' leaves give bookmarks.
void walk(plist_t node, const std::vector<std::string>& path, const BrowserId& browser,
          std::vector<Bookmark>* out, int depth) {
  if (depth > kSafariMaxDepth)
    throw BadFile("bookmarks nest deeper than " + std::to_string(kSafariMaxDepth) + " levels");
  if (plist_get_node_type(node) != PLIST_DICT)
    throw BadFile("invalid type for a bookmark node, expected a dictionary");
  const auto title = string_member(node, "Title");
  const auto url = string_member(node, "URLString");
  const auto uuid = string_member(node, "WebBookmarkUUID");
  const auto type = string_member(node, "WebBookmarkType");
  plist_t children = plist_dict_get_item(node, "Children");
  if (children != nullptr && plist_get_node_type(children) != PLIST_ARRAY)
    throw BadFile("invalid type for \"Children\", expected an array");
  const bool leaf = type == kLeafType;
  if (leaf && url && out != nullptr) {
    out->push_back(Bookmark{browser.variant + ":" + browser.profile_id + ":" + uuid.value_or(""),
                            browser, title.value_or(""), *url, path, 0});
  }
  if (children == nullptr) return;
  std::vector<std::string> inner = path;
  if (!leaf && title) inner.push_back(*title);
  const uint32_t count = plist_array_get_size(children);
  for (uint32_t i = 0; i < count; ++i)
    walk(plist_array_get_item(children, i), inner, browser, leaf ? nullptr : out, depth + 1);
}

}  // namespace

ReadResult<Bookmark> read_bookmarks_file(const std::filesystem::path& file,
                                         const BrowserId& browser) {
  if (!file_exists(file)) return std::vector<Bookmark>();
  KELVO_TRY(const std::string data, read_small_file(file, SmallFileLimits{.regular_only = true}));
  if (data.size() > std::numeric_limits<uint32_t>::max())
    return Unexpected("property list too large: " + file.string());
  KELVO_TRY(check_plist_depth(data, kPlistMaxDepth));
  plist_t parsed = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &parsed);
  const PlistHandle root(parsed);
  if (!root) return Unexpected("not a property list: " + file.string());
  if (plist_get_node_type(root.get()) != PLIST_DICT)
    return Unexpected(std::string("invalid type for the root, expected a dictionary"));
  std::vector<Bookmark> bookmarks;
  try {
    walk(root.get(), {}, browser, &bookmarks, 0);
  } catch (const BadFile& failure) {
    return Unexpected(std::string(failure.what()));
  }
  return bookmarks;
}

}  // namespace kelvo::browser_readers::safari
