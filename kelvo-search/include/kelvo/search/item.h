#pragma once
// The unit of the launcher's local index: an installed application or a
// command, with its JSON form (stored rows, IPC arguments, the legacy file).

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search/icon.h"

namespace kelvo::search {

struct Application {
  std::string id;  // "app_…", made by build_app_id
  std::string name;
  std::string path;
  std::uint32_t usage_count = 0;
  std::optional<std::string> icon;              // names the cached icon image
  std::optional<std::uint32_t> last_used_at{};  // seconds since the Unix epoch
  std::optional<std::string> bundle_id{};
  std::optional<std::string> exe_name{};  // lower-cased executable base name
};

struct Command {
  std::string id;  // "cmd_<extension>_<command>" or "cmd_<extension>_dyn_<registration>"
  std::string name;
  std::string extension;
  std::string trigger;
  std::string command_type;  // JSON key "type"
  std::uint32_t usage_count = 0;
  std::optional<ManifestIcon> icon;
  std::optional<std::uint32_t> last_used_at;  // seconds since the Unix epoch
  std::optional<std::string> subtitle;
  std::optional<std::string> type_label;
  bool has_arguments = false;
  bool is_dynamic = false;
};

struct SearchableItem {
  std::variant<Application, Command> value;

  const std::string& id() const;
  const std::string& name() const;
  std::uint32_t usage_count() const;
  std::optional<std::uint32_t> last_used_at() const;
  std::string_view category() const;  // "application" or "command"
  const Application* application() const { return std::get_if<Application>(&value); }
  const Command* command() const { return std::get_if<Command>(&value); }
};

// The texts a query is matched against: the name, then for an application the
// file stem of its path when that differs from the name. Views into the item.
std::vector<std::string_view> search_names(const SearchableItem& item);

// "app_" + stem + "_" + path with spaces and "/" as "_"; past 64 characters,
// the stem cut short and a hash of the path.
std::string build_app_id(std::string_view stem, std::string_view path);

// Decoding; the error text names what is wrong.
Expected<SearchableItem, std::string> searchable_item_from_json(const kelvo::Json& value);
Expected<SearchableItem, std::string> searchable_item_from_json_text(std::string_view text);
// Stored text (a row, the legacy file): a known key twice fails, and syntax
// errors carry the line and column. A list decodes only as a whole.
Expected<std::vector<SearchableItem>, std::string> searchable_items_from_json_text(
    std::string_view text);
Expected<std::vector<SearchableItem>, std::string> searchable_items_from_json_stream(
    std::istream& input);
KELVO_VALUE_READER(SearchableItem, searchable_item_from_json);

// Encoding, "category" first and the fields in declaration order.
void to_json(kelvo::Json& out, const SearchableItem& item);
void to_json(kelvo::Json& out, const Application& application);
// The compact JSON text of a stored row.
std::string to_json_text(const SearchableItem& item);

}  // namespace kelvo::search
