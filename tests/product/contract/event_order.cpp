/*
 * Subscribes to one window's event stream and holds every bridge event in it to ascending object
 * keys. The constructor connects and subscribes before it starts the reader thread, so a failed
 * connection throws with no thread running. The reader takes one line at a time, skips what is not
 * a listed event, and fills seen_ until the stream ends or stop_ is set. finish() waits for the
 * promise the reader sets at its end, joins the thread and moves seen_ out; the destructor joins
 * when finish() was not called.
 */
#include "event_order.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "kelvo/base/json.h"

namespace kelvo::contract {
namespace {

using namespace std::chrono_literals;

// The events the front end is sent through the bridge, by their senders.
constexpr std::array<std::string_view, 48> kBridgeEvents = {"kelvo:pop-to-root",
                                                            "kelvo:launcher-did-hide",
                                                            "check-for-updates",
                                                            "kelvo:deep-link",
                                                            "kelvo:deeplink:extension",
                                                            "kelvo:app-event",
                                                            "kelvo:application-index",
                                                            "kelvo:system-event",
                                                            "kelvo:browser-event",
                                                            "kelvo:fs-watch",
                                                            "usage:pending-share",
                                                            "kelvo:file-index-status",
                                                            "kelvo:extension-enabled-changed",
                                                            "extensions_updated",
                                                            "feedback:changed",
                                                            "kelvo:clipboard:capture-state-changed",
                                                            "kelvo:iframe:mount",
                                                            "kelvo:iframe:unmount",
                                                            "kelvo:iframe:degraded",
                                                            "kelvo:iframe:deliver",
                                                            "kelvo:state-changed",
                                                            "kelvo:state-rpc-reply",
                                                            "kelvo:preferences-changed",
                                                            "kelvo:tray-item-click",
                                                            "extension_update_progress",
                                                            "kelvo:extension-update:tick",
                                                            "kelvo:consent-changed",
                                                            "clipboard:fts-ready",
                                                            "notes:changed",
                                                            "notes:fts-ready",
                                                            "scripts:changed",
                                                            "scripts:inline:tick",
                                                            "runtime_download_progress",
                                                            "agents:changed",
                                                            "browser:bridge-ready",
                                                            "kelvo:timer:fire",
                                                            "kelvo:notification-action",
                                                            "shortcuts:changed",
                                                            "user-shortcut-fired",
                                                            "kelvo:app-update:checking",
                                                            "kelvo:app-update:idle",
                                                            "kelvo:app-update:downloading",
                                                            "kelvo:app-update:ready",
                                                            "kelvo:app-update:error",
                                                            "crash-report-pending",
                                                            "kelvo:launch-view-changed",
                                                            "kelvo:theme-changed",
                                                            "kelvo:walkthrough:changed"};

// The window followed: not the launcher's, whose events wait for its poll.
constexpr const char* kFollowedWindow = "settings";
// The end of the stream comes once kelvo has ended; this only bounds a hang.
constexpr auto kEndWait = 60s;
// Bounds each single read, so the reader looks at stop_ again after a quiet spell and a join need
// not wait for the next event.
constexpr auto kReadSpell = 200ms;

// Goes depth first and returns the first place found. An object's own keys are compared before its
// members are entered, so the outer object is named first: {"a":{"d":1,"c":2}} gives "/a", and the
// same object inside a list, [{"d":1,"c":2}], gives "/0".
std::optional<std::string> unsorted_at(const kelvo::Json& value, const std::string& at) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto found = unsorted_at(value[i], at + "/" + std::to_string(i))) return found;
    return std::nullopt;
  }
  // Texts, numbers, booleans and null have no keys and so cannot be out of order.
  if (!value.is_object()) return std::nullopt;
  const std::string* previous = nullptr;
  for (const auto& [key, item] : value.items()) {
    // The comparison is strict and goes byte by byte: "Zeta" comes before "alpha", and "a10"
    // before "a2". The first key has no predecessor and passes.
    if (previous && !(*previous < key)) return at;
    previous = &key;
  }
  for (const auto& [key, item] : value.items())
    if (auto found = unsorted_at(item, at + "/" + key)) return found;
  return std::nullopt;
}

host::IpcSocketClient subscribed(const std::filesystem::path& socket) {
  auto client = host::IpcSocketClient::connect(socket);
  if (!client) throw std::runtime_error("cannot connect: " + client.error());
  auto reply = client->subscribe(kFollowedWindow);
  // A reply without an "ok" member counts as a refusal, just as one with false does.
  if (!reply || !reply->value("ok", false))
    throw std::runtime_error(std::string("cannot follow the window ") + kFollowedWindow);
  // Taken out by move, since *client is an lvalue and would otherwise ask for a copy of the
  // connection.
  return std::move(*client);
}

}  // namespace

std::optional<std::string> first_unsorted_object(const kelvo::Json& value) {
  return unsorted_at(value, "");
}

// Matches whole names only. read() passes over an event that is not listed, so a new bridge event
// is checked only once its name is in kBridgeEvents.
bool passes_the_bridge(std::string_view event) {
  return std::find(kBridgeEvents.begin(), kBridgeEvents.end(), event) != kBridgeEvents.end();
}

// Members are initialised in the order the class declares them, not the order written here.
// reader_ must stay the last one declared: its thread uses client_, stop_, seen_ and the promise
// at once.
BridgeEventOrder::BridgeEventOrder(const std::filesystem::path& socket)
    : client_(subscribed(socket)), ended_(read_to_end_.get_future()), reader_([this] { read(); }) {}

// Destroying a thread that is still joinable ends the process, so the reader is stopped and joined
// here. After finish() there is nothing left to join.
BridgeEventOrder::~BridgeEventOrder() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

BridgeEventOrder::Seen BridgeEventOrder::finish() {
  // A second call finds the thread already joined and gets an empty result: nothing checked, no
  // faults.
  if (!reader_.joinable()) return {};
  if (ended_.wait_for(kEndWait) != std::future_status::ready)
    seen_.faults.push_back("kelvo did not close the followed connection");
  // Matters when the wait ran out: it makes the reader leave its loop, without which the join
  // could hang.
  stop_ = true;
  reader_.join();
  return std::move(seen_);
}

void BridgeEventOrder::read() {
  while (!stop_) {
    auto line = client_.read_line(kReadSpell);
    if (!line) {
      // Only this exact text tells a quiet spell from the end of the stream; every other error
      // ends the loop. The text has to match the client's wording, or the first quiet spell would
      // end the reading early.
      if (line.error() == "no answer in time") continue;
      break;
    }
    // Parsing without exceptions turns a broken line into a value that is no object, which the
    // next test skips. An exception leaving this thread would end the process.
    const auto message = kelvo::Json::parse(*line, nullptr, false);
    if (!message.is_object() || !message.contains("event") || !message["event"].is_string())
      continue;
    const std::string event = message["event"];
    if (!passes_the_bridge(event)) continue;
    // Counted before the check, so faulty events are part of the number too.
    ++seen_.checked;
    // An event without a payload is checked as null and passes.
    if (auto at = first_unsorted_object(message.value("payload", kelvo::Json())))
      seen_.faults.push_back(event + " at \"" + *at + "\": " + line->substr(0, 300));
  }
  // Both the end of the stream and stop_ lead here, so a waiting finish() is released either way.
  read_to_end_.set_value();
}

}  // namespace kelvo::contract
