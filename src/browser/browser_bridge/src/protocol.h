#pragma once
// The messages on a companion's WebSocket: what the companion sends (a
// greeting, events, answers to requests) and the one thing we send, a
// request. Every message is one JSON text; an unreadable one is dropped
// without a word to anyone, so the readers only say whether they could.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_bridge {

// Nesting beyond this many levels makes a message unreadable.
inline constexpr int kMaxMessageDepth = 128;

struct BrowserHello {
  std::string family;
  std::string variant;
  std::vector<std::string> profiles;
};

struct Hello {
  BrowserHello browser;
  std::uint32_t version = 0;
};

struct Event {
  std::string name;
  kelvo::Json payload;  // null included; null for a tab list, which comes in `tabs`
  // For "tabs.snapshot" and "tabs.changed": the tab list the payload holds,
  // or the text of its first fault. A snapshot is large, so it is read from
  // the message's text with the message, never built as a value first.
  std::optional<Expected<std::vector<browser_types::Tab>, std::string>> tabs;
};

// Whether an event of this name carries a tab list.
bool carries_tab_list(std::string_view event_name);

// An answer: the result (null when none came), or the failure text
// ("unknown error" when none came).
struct Res {
  std::string id;
  Expected<kelvo::Json, std::string> outcome = kelvo::Json();
};

using CompanionMessage = std::variant<Hello, Event, Res>;

// One message's text. A repeated listed key refuses the message; inside
// nested values the last of a repeated key counts.
std::optional<CompanionMessage> read_companion_message(std::string_view text);

struct PageChangedPayload {
  std::string tab_id;
  browser_types::PageSnapshot page;
};

std::optional<PageChangedPayload> read_page_changed(const kelvo::Json& payload);

// {"type":"req","id":…,"method":…,"params":…}, compact.
std::string write_request(std::string_view id, std::string_view method, const kelvo::Json& params);

}  // namespace kelvo::browser_bridge
