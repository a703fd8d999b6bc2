#include "protocol.h"

#include <array>
#include <map>

#include "kelvo/base/fields.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/browser_types/tab_list_text.h"

namespace kelvo::browser_bridge {

KELVO_FIELDS(BrowserHello, family, variant, profiles);
KELVO_FIELDS_UNKNOWN_KEYS(BrowserHello, Skip);

namespace {

// Every key some form lists; which ones count is known once "type" is read,
// wherever it stands.
constexpr std::array<std::string_view, 9> kListedKeys = {
    "type", "browser", "version", "name", "payload", "id", "ok", "result", "error"};

struct SeenMember {
  kelvo::Json value;
  int count = 0;
};

using Members = std::map<std::string, SeenMember, std::less<>>;
using TabList = std::optional<Expected<std::vector<browser_types::Tab>, std::string>>;

bool is_listed(std::string_view key) {
  for (const auto listed : kListedKeys)
    if (listed == key) return true;
  return false;
}

// The member's value when it came exactly once; refuses a repeat. The values
// are the message's own, so a form may move them out: a tab list is large.
struct FormReader {
  Members& members;
  bool ok = true;

  kelvo::Json* optional(std::string_view key) {
    const auto found = members.find(key);
    if (found == members.end()) return nullptr;
    if (found->second.count > 1) ok = false;
    return &found->second.value;
  }
  kelvo::Json* required(std::string_view key) {
    auto* value = optional(key);
    if (value == nullptr) ok = false;
    return value;
  }
  std::optional<std::string> string(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr || !value->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return value->get<std::string>();
  }
};

std::optional<CompanionMessage> read_hello(FormReader& form) {
  const auto* browser = form.required("browser");
  const auto* version = form.required("version");
  if (!form.ok || !browser->is_object() || !version->is_number_integer()) return std::nullopt;
  if (version->is_number_unsigned() ? version->get<std::uint64_t>() > UINT32_MAX
                                    : version->get<std::int64_t>() < 0)
    return std::nullopt;
  auto described = fields::read_parsed<BrowserHello>(*browser);
  if (!described) return std::nullopt;
  return Hello{std::move(*described), static_cast<std::uint32_t>(version->get<std::uint64_t>())};
}

// `tabs`: the tab list read with the message, when its name came before it.
std::optional<CompanionMessage> read_event(FormReader& form, TabList tabs) {
  auto name = form.string("name");
  auto* payload = form.required("payload");
  if (!form.ok) return std::nullopt;
  Event event{std::move(*name), std::move(*payload), std::nullopt};
  if (carries_tab_list(event.name)) {
    // A payload met before the name is read as a value; the same reading of it.
    event.tabs = tabs ? std::move(*tabs) : browser_types::read_tab_list(event.payload);
    event.payload = nullptr;
  }
  return event;
}

std::optional<CompanionMessage> read_res(FormReader& form) {
  auto id = form.string("id");
  const auto* ok = form.required("ok");
  auto* result = form.optional("result");
  const auto* error = form.optional("error");
  if (!form.ok || !ok->is_boolean()) return std::nullopt;
  if (error != nullptr && !error->is_null() && !error->is_string()) return std::nullopt;
  Res res{std::move(*id)};
  if (ok->get<bool>()) {
    res.outcome = result != nullptr ? std::move(*result) : kelvo::Json();
  } else {
    res.outcome = Unexpected(error != nullptr && error->is_string() ? error->get<std::string>()
                                                                    : std::string("unknown error"));
  }
  return res;
}

// Whether the message so far names a tab list event, once.
bool names_tab_list(const Members& members) {
  const auto name = members.find("name");
  return name != members.end() && name->second.count == 1 && name->second.value.is_string() &&
         carries_tab_list(name->second.value.get_ref<const std::string&>());
}

}  // namespace

bool carries_tab_list(std::string_view event_name) {
  return event_name == "tabs.snapshot" || event_name == "tabs.changed";
}

std::optional<CompanionMessage> read_companion_message(std::string_view text) {
  Members members;
  TabList tabs;
  try {
    // The cursor counts the message itself as one level.
    JsonCursor cursor(text, false, kMaxMessageDepth + 1);
    if (cursor.peek() != '{') return std::nullopt;
    cursor.each_member([&](const std::string& key) {
      if (key == "payload" && names_tab_list(members)) {
        tabs = browser_types::read_tab_list_at(cursor);
        ++members[key].count;
        return;
      }
      // Unlisted values are read too, so their depth is bounded like the rest.
      auto value = cursor.read_value();
      if (!is_listed(key)) return;
      auto& seen = members[key];
      seen.value = std::move(value);
      ++seen.count;
    });
    cursor.expect_end();
  } catch (const JsonReadFailure&) {
    return std::nullopt;
  }
  FormReader form{members};
  const auto type = form.string("type");
  if (!form.ok) return std::nullopt;
  if (*type == "hello") return read_hello(form);
  if (*type == "event") return read_event(form, std::move(tabs));
  if (*type == "res") return read_res(form);
  return std::nullopt;
}

std::optional<PageChangedPayload> read_page_changed(const kelvo::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto tab_id = payload.find("tabId");
  const auto page = payload.find("page");
  if (tab_id == payload.end() || !tab_id->is_string() || page == payload.end()) return std::nullopt;
  auto snapshot = browser_types::read_page_snapshot(*page);
  if (!snapshot) return std::nullopt;
  return PageChangedPayload{tab_id->get<std::string>(), std::move(*snapshot)};
}

std::string write_request(std::string_view id, std::string_view method, const kelvo::Json& params) {
  auto request = kelvo::Json::object();
  request["type"] = "req";
  request["id"] = std::string(id);
  request["method"] = std::string(method);
  request["params"] = params;
  return dump_lossy(request);
}

}  // namespace kelvo::browser_bridge
