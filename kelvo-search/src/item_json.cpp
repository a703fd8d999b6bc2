// The JSON form of SearchableItem.

#include <istream>
#include <set>

#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/search/item.h"

namespace kelvo::search {

namespace {

using Json = kelvo::Json;
using Error = std::string;

// Typed access to the fields of one JSON object. Each accessor fixes what a missing key means, and
// the private helpers check the type and name the key in the error. The object is held by
// reference, so it must outlive the Reader.
class Reader {
 public:
  explicit Reader(const Json& object) : object_(object) {}

  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  Expected<std::string, Error> required_text(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr) return Unexpected("missing field `" + std::string(key) + "`");
    return text(*v, key);
  }
  // Only a missing key becomes the empty string; a null is present, reaches text() and is refused
  // as the wrong type.
  Expected<std::string, Error> text_or_empty(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr) return std::string();
    return text(*v, key);
  }
  // Missing and null both read as no value, which lets a writer use either form. Anything else
  // must be a string.
  Expected<std::optional<std::string>, Error> optional_text(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    auto t = text(*v, key);
    if (!t) return Unexpected(std::move(t).error());
    return std::optional<std::string>(std::move(*t));
  }
  // A missing key counts as 0, while an explicit null is an error, unlike in optional_u32.
  Expected<std::uint32_t, Error> count_or_zero(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr) return std::uint32_t{0};
    return u32(*v, key);
  }
  Expected<std::optional<std::uint32_t>, Error> optional_u32(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>();
    auto n = u32(*v, key);
    if (!n) return Unexpected(std::move(n).error());
    return std::optional<std::uint32_t>(*n);
  }
  Expected<bool, Error> flag_or_false(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return Unexpected(wrong_type(key, "a boolean"));
    return v->get<bool>();
  }

 private:
  static Error wrong_type(const char* key, const char* expected) {
    return "invalid type for `" + std::string(key) + "`: expected " + expected;
  }
  static Expected<std::string, Error> text(const Json& v, const char* key) {
    if (!v.is_string()) return Unexpected(wrong_type(key, "a string"));
    return v.get<std::string>();
  }
  // Whole numbers only: a fraction or an exponent makes the parser store a float.
  static Expected<std::uint32_t, Error> u32(const Json& v, const char* key) {
    // The range is tested on the 64-bit value before narrowing, so 4294967296 is refused instead
    // of wrapping to 0.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFULL) {
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    // is_number_integer() is also true for unsigned values, so those are excluded here; one that
    // was too large above must not be read again as signed. This branch serves a non-negative
    // number held in signed form, and -1 falls through to the error.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= 0xFFFFFFFFLL) {
      return static_cast<std::uint32_t>(v.get<std::int64_t>());
    }
    return Unexpected(wrong_type(key, "an integer from 0 to 4294967295"));
  }

  // Borrowed, not copied.
  const Json& object_;
};

// Unwraps each Expected into `target`, returning the first error.
#define KELVO_READ(target, expr)                                         \
  do {                                                                   \
    auto read_result = (expr);                                           \
    if (!read_result) return Unexpected(std::move(read_result).error()); \
    (target) = std::move(*read_result);                                  \
  } while (false)

// KELVO_READ returns from this function at the first field that fails, so the order of the lines
// decides which error is reported. An application may lack an id and then gets an empty one; name
// and path must be present.
Expected<SearchableItem, Error> read_application(const Reader& r) {
  Application app;
  KELVO_READ(app.id, r.text_or_empty("id"));
  KELVO_READ(app.name, r.required_text("name"));
  KELVO_READ(app.path, r.required_text("path"));
  KELVO_READ(app.usage_count, r.count_or_zero("usageCount"));
  KELVO_READ(app.icon, r.optional_text("icon"));
  KELVO_READ(app.last_used_at, r.optional_u32("lastUsedAt"));
  KELVO_READ(app.bundle_id, r.optional_text("bundleId"));
  KELVO_READ(app.exe_name, r.optional_text("exeName"));
  return SearchableItem{std::move(app)};
}

// Unlike an application, a command must carry its id, along with name, extension, trigger and
// type. The remaining fields fall back to zero, false or no value.
Expected<SearchableItem, Error> read_command(const Reader& r) {
  Command cmd;
  KELVO_READ(cmd.id, r.required_text("id"));
  KELVO_READ(cmd.name, r.required_text("name"));
  KELVO_READ(cmd.extension, r.required_text("extension"));
  KELVO_READ(cmd.trigger, r.required_text("trigger"));
  KELVO_READ(cmd.command_type, r.required_text("type"));
  KELVO_READ(cmd.usage_count, r.count_or_zero("usageCount"));
  // Stores written before the icon model grew stricter may hold an icon it
  // refuses (an unknown tile colour or field): the command keeps its place
  // without the icon rather than the whole item being lost.
  if (const Json* icon = r.find("icon"); icon != nullptr && !icon->is_null()) {
    // The error text is dropped on purpose, and cmd.icon stays empty.
    if (auto read = manifest_icon_from_json(*icon)) cmd.icon = std::move(*read);
  }
  KELVO_READ(cmd.last_used_at, r.optional_u32("lastUsedAt"));
  KELVO_READ(cmd.subtitle, r.optional_text("subtitle"));
  KELVO_READ(cmd.type_label, r.optional_text("typeLabel"));
  KELVO_READ(cmd.has_arguments, r.flag_or_false("hasArguments"));
  KELVO_READ(cmd.is_dynamic, r.flag_or_false("isDynamic"));
  return SearchableItem{std::move(cmd)};
}

#undef KELVO_READ

// Both branches are spelled as J because the conditional operator needs one common type for a
// number and a null.
template <class J>
J optional_or_null(const std::optional<std::uint32_t>& v) {
  return v ? J(*v) : J(nullptr);
}

// An absent icon, bundleId or exeName is left out, while an absent lastUsedAt is written as null;
// read_application takes both forms as no value. to_json_text repeats these keys, their order and
// these rules by hand, so a change here has to be made there too.
template <class J>
void write_application(J& out, const Application& app) {
  out["id"] = app.id;
  out["name"] = app.name;
  out["path"] = app.path;
  out["usageCount"] = app.usage_count;
  if (app.icon) out["icon"] = *app.icon;
  out["lastUsedAt"] = optional_or_null<J>(app.last_used_at);
  if (app.bundle_id) out["bundleId"] = *app.bundle_id;
  if (app.exe_name) out["exeName"] = *app.exe_name;
}

// Here an absent icon is written as null, unlike in an application, where the key is left out. The
// command half of to_json_text has to match this function key for key.
template <class J>
void write_command(J& out, const Command& cmd) {
  out["id"] = cmd.id;
  out["name"] = cmd.name;
  out["extension"] = cmd.extension;
  out["trigger"] = cmd.trigger;
  out["type"] = cmd.command_type;
  out["usageCount"] = cmd.usage_count;
  if (cmd.icon) {
    // The icon is built as a Json first and then converted, since J may be another JSON type.
    Json icon;
    to_json(icon, *cmd.icon);
    out["icon"] = J(icon);
  } else {
    out["icon"] = nullptr;
  }
  out["lastUsedAt"] = optional_or_null<J>(cmd.last_used_at);
  if (cmd.subtitle) out["subtitle"] = *cmd.subtitle;
  if (cmd.type_label) out["typeLabel"] = *cmd.type_label;
  out["hasArguments"] = cmd.has_arguments;
  out["isDynamic"] = cmd.is_dynamic;
}

template <class J>
void write_item(J& out, const SearchableItem& item) {
  // Assigning a fresh object discards whatever out held before.
  out = J::object();
  out["category"] = item.category();
  if (const Application* app = item.application()) {
    write_application(out, *app);
  } else {
    // command() is dereferenced without a check: an item that is not an application has to be a
    // command.
    write_command(out, *item.command());
  }
}

}  // namespace

// Picks the reader by "category" and leaves all other checks to it. Keys the readers do not ask
// for are ignored. A category that is not a string, such as 1, equals neither name and ends in the
// last error.
Expected<SearchableItem, std::string> searchable_item_from_json(const Json& value) {
  if (!value.is_object()) return Unexpected(std::string("an item must be a JSON object"));
  const Reader reader(value);
  const Json* category = reader.find("category");
  if (category == nullptr) return Unexpected(std::string("missing field `category`"));
  if (*category == "application") return read_application(reader);
  if (*category == "command") return read_command(reader);
  return Unexpected(std::string("unknown `category`, expected `application` or `command`"));
}

namespace {

// The keys that mean something at an item's top level; stored text that holds
// one of them twice is ambiguous (the parser would keep the last silently).
bool is_item_key(const std::string& key) {
  // One set covers both kinds, because the category may come after the other keys and is not known
  // while parsing. A repeated "path" is therefore refused in a command as well. A new field has to
  // be added here to get the same check.
  static const std::set<std::string> kKeys = {
      "category",   "id",   "name",       "extension", "trigger",   "type",
      "usageCount", "icon", "lastUsedAt", "subtitle",  "typeLabel", "hasArguments",
      "isDynamic",  "path", "bundleId",   "exeName"};
  return kKeys.count(key) != 0;
}

// Thrown from the parser callback to stop the parse at once, and caught in parse_stored. Being a
// type of its own, it is kept apart from the parser's exceptions.
struct DuplicateKey {
  std::string key;
};

// Parses stored text: one JSON value and nothing but white space after it.
// `items_depth` is the nesting depth of the item objects (0 for one item, 1
// for an array of them). Errors carry the parser's line and column.
template <class Input>
Expected<Json, Error> parse_stored(Input&& input, int items_depth) {
  // Used as a stack: an item's start pushes an empty set and its end pops it, so the same key in
  // two neighbouring items is no duplicate.
  std::vector<std::set<std::string>> seen;  // keys of the open item objects
  const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start && depth == items_depth) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && depth == items_depth && !seen.empty())
      seen.pop_back();
    // An object that starts at depth n has its keys at depth n + 1. For an array of items that
    // means objects at 1 and keys at 2; the keys inside a nested icon object lie deeper and are
    // not checked.
    if (event == Json::parse_event_t::key && depth == items_depth + 1 && !seen.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert() reports false in second when the key is already there, so {"id":"a","id":"b"}
      // throws at the second "id". Keys outside is_item_key are not recorded and may repeat.
      if (is_item_key(key) && !seen.back().insert(key).second) throw DuplicateKey{key};
    }
    // Returning true tells the parser to keep the value; false would drop it from the result.
    return true;
  };
  try {
    return kelvo::parse_json(std::forward<Input>(input), check);
  } catch (const DuplicateKey& duplicate) {
    return Unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const Json::exception& error) {
    return Unexpected(std::string(error.what()));
  }
}

// All or nothing: the first item that cannot be read fails the whole array. The error gives its
// position counted from zero, as in "item 2: missing field `name`".
Expected<std::vector<SearchableItem>, Error> read_item_array(const Json& value) {
  if (!value.is_array()) return Unexpected(std::string("expected a JSON array of items"));
  std::vector<SearchableItem> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = searchable_item_from_json(value[i]);
    if (!item) return Unexpected("item " + std::to_string(i) + ": " + item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

// The text is one item, so its object sits at depth 0.
Expected<SearchableItem, std::string> searchable_item_from_json_text(std::string_view text) {
  auto value = parse_stored(text, 0);
  if (!value) return Unexpected(std::move(value).error());
  return searchable_item_from_json(*value);
}

Expected<std::vector<SearchableItem>, std::string> searchable_items_from_json_text(
    std::string_view text) {
  // The array itself is at depth 0 and its items at depth 1.
  auto value = parse_stored(text, 1);
  if (!value) return Unexpected(std::move(value).error());
  return read_item_array(*value);
}

// The same as the text form, but the parser reads from the caller's stream, which is passed on by
// reference.
Expected<std::vector<SearchableItem>, std::string> searchable_items_from_json_stream(
    std::istream& input) {
  auto value = parse_stored(input, 1);
  if (!value) return Unexpected(std::move(value).error());
  return read_item_array(*value);
}

// By hand: a tagged union whose "category" names the kind of item.
void to_json(Json& out, const SearchableItem& item) { write_item(out, item); }

// By hand: its keys are the item's application arm, which writes "category" before them.
void to_json(Json& out, const Application& application) {
  out = Json::object();
  write_application(out, application);
}

namespace {

// A stored row's text written straight rather than through a tree, byte for
// byte as the tree would be dumped: a save encodes every item.
class RowText {
 public:
  void text(std::string_view key, std::string_view value) {
    name(key);
    // Replacement rather than an exception: a name read from disk may not be UTF-8.
    kelvo::append_json_string(out_, value);
  }
  // An absent value leaves out the key as well, where number_or_null keeps the key and writes
  // null.
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void number(std::string_view key, std::uint32_t value) {
    name(key);
    out_ += std::to_string(value);
  }
  void number_or_null(std::string_view key, const std::optional<std::uint32_t>& value) {
    if (value) {
      number(key, *value);
    } else {
      name(key);
      out_ += "null";
    }
  }
  void flag(std::string_view key, bool value) {
    name(key);
    out_ += value ? "true" : "false";
  }
  void icon(std::string_view key, const std::optional<ManifestIcon>& value) {
    name(key);
    if (!value) {
      out_ += "null";
      return;
    }
    // The icon alone still goes through a tree, whose dumped text is then placed in the row.
    Json icon;
    to_json(icon, *value);
    out_ += kelvo::dump_lossy(icon);
  }
  // Moves the text out, so it can be called only on an rvalue and ends the row's use. name() has
  // already written the opening brace if there was a field; with none, the result is "{}".
  std::string finish() && {
    out_ += out_.empty() ? "{}" : "}";
    return std::move(out_);
  }

 private:
  // The keys are plain ASCII, written as they are.
  void name(std::string_view key) {
    // An empty out_ marks the first key, which opens the object; later keys are preceded by a
    // comma. Each key must be followed by exactly one value before the next call.
    out_ += out_.empty() ? "{\"" : ",\"";
    out_ += key;
    out_ += "\":";
  }
  // Holds an object still lacking its closing brace until finish() adds it.
  std::string out_;
};

}  // namespace

// The order of the calls is the order of the keys in the text. It follows write_item, with
// category first and then the fields of write_application or write_command, including which absent
// values are left out and which become null.
std::string to_json_text(const SearchableItem& item) {
  RowText row;
  row.text("category", item.category());
  if (const Application* app = item.application()) {
    row.text("id", app->id);
    row.text("name", app->name);
    row.text("path", app->path);
    row.number("usageCount", app->usage_count);
    row.optional_text("icon", app->icon);
    row.number_or_null("lastUsedAt", app->last_used_at);
    row.optional_text("bundleId", app->bundle_id);
    row.optional_text("exeName", app->exe_name);
  } else {
    const Command& cmd = *item.command();
    row.text("id", cmd.id);
    row.text("name", cmd.name);
    row.text("extension", cmd.extension);
    row.text("trigger", cmd.trigger);
    row.text("type", cmd.command_type);
    row.number("usageCount", cmd.usage_count);
    row.icon("icon", cmd.icon);
    row.number_or_null("lastUsedAt", cmd.last_used_at);
    row.optional_text("subtitle", cmd.subtitle);
    row.optional_text("typeLabel", cmd.type_label);
    row.flag("hasArguments", cmd.has_arguments);
    row.flag("isDynamic", cmd.is_dynamic);
  }
  return std::move(row).finish();
}

}  // namespace kelvo::search
