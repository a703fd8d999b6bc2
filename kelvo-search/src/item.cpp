/*
 * Reads the fields an application and a command share, gathers the names of an item and builds ids
 * for applications. The accessors of SearchableItem go through visit_common, which runs on
 * whichever kind the item holds. search_names adds the file stem of an application's path when it
 * differs from the name by more than ASCII case. build_app_id joins stem and path into a readable
 * id, and replaces the path with its hash when that id grows too long.
 */
#include "kelvo/search/item.h"

#include "siphash.h"
#include "utf8.h"

namespace kelvo::search {

namespace {

constexpr std::size_t kMaxAppIdChars = 64;
constexpr std::string_view kShellAppsFolder = "shell:AppsFolder\\";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);  // "a/." names "a"
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
  }
}

// Cuts at the last dot, but a leading dot is part of the name: "Foo.app/" gives "Foo", "a.tar.gz"
// gives "a.tar" and ".profile" stays whole. The result is a view into path.
std::optional<std::string_view> file_stem(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::string underscored(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ' ' || c == '/') c = '_';
  }
  return out;
}

// Counts decoded characters, not bytes. The loop advances only by the length decode reports.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += utf8::decode(text, pos).length;
  return count;
}

// Cuts between decoded characters, so a multi-byte one is not split.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n)
    pos += utf8::decode(text, pos).length;
  return text.substr(0, pos);
}

// decltype(auto) passes a returned reference through, so id() and name() refer to the string
// inside the item and not to a temporary copy.
template <class F>
decltype(auto) visit_common(const SearchableItem& item, F&& field) {
  return std::visit([&](const auto& v) -> decltype(auto) { return field(v); }, item.value);
}

}  // namespace

const std::string& SearchableItem::id() const {
  return visit_common(*this, [](const auto& v) -> const std::string& { return v.id; });
}
const std::string& SearchableItem::name() const {
  return visit_common(*this, [](const auto& v) -> const std::string& { return v.name; });
}
std::uint32_t SearchableItem::usage_count() const {
  return visit_common(*this, [](const auto& v) { return v.usage_count; });
}
std::optional<std::uint32_t> SearchableItem::last_used_at() const {
  return visit_common(*this, [](const auto& v) { return v.last_used_at; });
}
std::string_view SearchableItem::category() const {
  return application() != nullptr ? "application" : "command";
}

// The views borrow the item's own strings, so the item must outlive them unchanged.
std::vector<std::string_view> search_names(const SearchableItem& item) {
  std::vector<std::string_view> names{item.name()};
  const Application* app = item.application();
  if (app == nullptr || std::string_view(app->path).starts_with(kShellAppsFolder)) return names;
  const auto stem = file_stem(app->path);
  if (stem && !equal_ignoring_ascii_case(*stem, app->name)) names.push_back(*stem);
  return names;
}

std::string build_app_id(std::string_view stem, std::string_view path) {
  const std::string stem_part = underscored(stem);
  std::string id = "app_" + stem_part + "_" + underscored(path);
  if (char_count(id) <= kMaxAppIdChars) return id;

  // The path's bytes followed by one 0xFF byte, the way a text is hashed.
  const std::uint64_t hash = siphash13_zero_key({path, std::string_view("\xFF", 1)});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Testing hex.empty() gives a zero hash its one digit. Leading zeros are not written, so hex has
  // 1 to 16 digits.
  for (std::uint64_t v = hash; v != 0 || hex.empty(); v >>= 4)
    hex.insert(hex.begin(), kHex[v & 0xF]);
  // With 16 digits keep is 64 - 5 - 16 = 43, and 4 + 43 + 1 + 16 is exactly 64 characters.
  const std::size_t keep = kMaxAppIdChars - 5 - hex.size();  // "app_" and "_"
  return "app_" + std::string(first_chars(stem_part, keep)) + "_" + hex;
}

}  // namespace kelvo::search
