#include "ipc_socket_protocol.h"

#include <optional>
#include <vector>

#include "json_tree_builder.h"
#include "kelvo/base/json_append.h"
#include "kelvo/base/json_events.h"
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
class LineReader : public JsonTreeBuilder {
 public:
  struct Duplicate {
    std::string argument;  // the top-level argument it is found in
    std::string key;
  };

  using JsonTreeBuilder::JsonTreeBuilder;

  const std::optional<Duplicate>& duplicate() const { return duplicate_; }

  bool key(json::string_t& name) {
    const auto member = add_member(name);
    // Taken afresh at each key of their level, as members move when their
    // object grows.
    if (depth() == 1) {
      line_key_ = &member.key;
    } else if (depth() == 2 && in_args()) {
      argument_ = &member.key;
    }
    if (!member.inserted && !duplicate_ && in_args() && argument_)
      duplicate_ = Duplicate{*argument_, member.key};
    return true;
  }
  bool end_object() { return close(JsonTreeBuilder::end_object()); }
  bool end_array() { return close(JsonTreeBuilder::end_array()); }

 private:
  bool in_args() const { return depth() >= 2 && line_key_ && *line_key_ == "args"; }

  bool close(bool closed) {
    if (depth() < 2) argument_ = nullptr;
    return closed;
  }

  const std::string* line_key_ = nullptr;
  const std::string* argument_ = nullptr;
  std::optional<Duplicate> duplicate_;
};

}  // namespace

Line parse_line(std::string_view text) {
  kelvo::Json parsed;
  LineReader reader(parsed);
  if (!kelvo::read_json_events(text, reader)) return invalid(nullptr, "the line is not JSON");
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
