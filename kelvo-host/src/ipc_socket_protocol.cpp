#include "ipc_socket_protocol.h"

#include <optional>
#include <vector>

#include "kelvo/base/json_append.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/base/json_text.h"

namespace kelvo::host::ipc_socket {
namespace {

std::string dump_line(const kelvo::Json& value) { return kelvo::to_json_text(value) + "\n"; }

InvalidLine invalid(kelvo::Json id, std::string reason) {
  return {std::move(id), std::move(reason)};
}

// Builds the line's value as the JSON library's own reader does, noting the
// first key that an object inside "args" repeats: the library keeps only the
// last of two values, so a command would act on a value the caller may not
// have meant. The check is the member lookup the build does anyway.
class LineReader {
 public:
  using json = kelvo::Json;

  struct Duplicate {
    std::string argument;  // the top-level argument it is found in
    std::string key;
  };

  explicit LineReader(json& root) : root_(root) {}

  const std::optional<Duplicate>& duplicate() const { return duplicate_; }

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  // Copied, as the library's own reader does: moving it out measured slower
  // on long texts.
  bool string(json::string_t& v) { return value(v); }
  bool binary(json::binary_t& v) { return value(json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    open_.push_back(place(json::value_t::object));
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(json::value_t::array));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    auto& members = open_.back()->get_ref<json::object_t&>();
    // A repeated key leaves `name` unmoved; its new value replaces the old, as the library does.
    auto [member, inserted] = members.emplace(std::move(name), json());
    element_ = &member->second;
    // Members are stored in order, so they move when their object grows; the
    // pointers kept below are taken afresh at each key of their level, and a
    // level does not grow while a value inside it is open.
    const std::string& key = member->first;
    if (open_.size() == 1) {
      line_key_ = &key;
    } else if (open_.size() == 2 && in_args()) {
      argument_ = &key;
    }
    if (!inserted && !duplicate_ && in_args() && argument_) duplicate_ = Duplicate{*argument_, key};
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool in_args() const { return open_.size() >= 2 && line_key_ && *line_key_ == "args"; }

  template <class V>
  bool value(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  // Where a value goes: the root, the end of the open array, or the member
  // named by the last key. Only the innermost open value grows, so the
  // pointers to the open ones stay valid.
  template <class V>
  json* place(V&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    if (auto* elements = open_.back()->get_ptr<json::array_t*>()) {
      elements->emplace_back(std::forward<V>(v));
      return &elements->back();
    }
    *element_ = json(std::forward<V>(v));
    return element_;
  }

  bool close() {
    open_.pop_back();
    if (open_.size() < 2) argument_ = nullptr;
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* element_ = nullptr;
  const std::string* line_key_ = nullptr;
  const std::string* argument_ = nullptr;
  std::optional<Duplicate> duplicate_;
};

}  // namespace

Line parse_line(std::string_view text) {
  kelvo::Json parsed;
  LineReader reader(parsed);
  if (!kelvo::Json::sax_parse(text, &reader)) return invalid(nullptr, "the line is not JSON");
  if (!parsed.is_object()) return invalid(nullptr, "the line is not a JSON object");

  kelvo::Json id = parsed.contains("id") ? parsed["id"] : kelvo::Json();
  auto text_member = [&](const char* key) -> const std::string* {
    auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };

  if (parsed.contains("subscribe")) {
    const std::string* window = text_member("subscribe");
    if (!window) return invalid(id, "\"subscribe\" must be a window label");
    return SubscribeLine{id, *window};
  }
  const std::string* window = text_member("window");
  if (!window) return invalid(id, "\"window\" must be a window label");
  const std::string* command = text_member("command");
  if (!command) return invalid(id, "\"command\" must be a command name");
  auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_object()) return invalid(id, "\"args\" must be an object");
  if (const auto& duplicate = reader.duplicate())
    return RefusedCall{id, "invalid args `" + duplicate->argument + "` for command `" + *command +
                               "`: duplicate field `" + duplicate->key + "`"};
  auto shared_args = std::make_shared<const kelvo::Json>(
      args == parsed.end() ? kelvo::Json::object() : std::move(*args));
  return CallLine{id, *window, *command, std::move(shared_args)};
}

// Written in place rather than from a tree of the line, which would copy the
// whole body first; a body that is already JSON text (kelvo/base/json_raw.h)
// goes in as it is.
std::string reply_line(const kelvo::Json& id, bool ok, const kelvo::Json& body) {
  std::string line;
  // Room for the whole line at once: growing past a body of megabytes would
  // copy it again.
  if (const auto raw = kelvo::raw_json_text(body)) line.reserve(raw->size() + 64);
  line += "{\"id\":";
  kelvo::append_json(line, id);
  line += ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
  kelvo::append_json(line, body);
  line += "}\n";
  return line;
}

std::string invalid_reply_line(const kelvo::Json& id, std::string_view reason) {
  return reply_line(id, false, "invalid request: " + std::string(reason));
}

std::string event_line(std::string_view window, std::string_view event,
                       const kelvo::Json& payload) {
  return dump_line({{"event", event}, {"window", window}, {"payload", payload}});
}

std::string channel_line(std::string_view channel, std::string_view message) {
  std::string line = "{\"channel\":" + kelvo::to_json_text(kelvo::Json(channel)) + ",\"message\":";
  line.append(message);
  line += "}\n";
  return line;
}

}  // namespace kelvo::host::ipc_socket
