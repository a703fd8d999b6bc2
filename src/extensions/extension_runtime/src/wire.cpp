/*
 * Converts the runtime's types to and from JSON. Incoming text passes through the parser with a
 * guard against repeated keys, then through parse_pending_message, which checks the fields one by
 * one; bad input raises WireError. The read functions wrap the same parsers and return the refusal
 * as text instead of throwing. Outgoing values use the to_json overloads, which take enumeration
 * names from name_of, the source the parsers compare with too.
 */
#include "kelvo/extension_runtime/wire.h"

#include <array>
#include <memory>
#include <set>
#include <utility>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"

namespace kelvo::extension_runtime {

namespace {

// Compares the text exactly, so "Worker" does not match "worker". A value that is not a string
// skips the search and gets the same error, which lists the accepted names in array order: for a
// role, "worker", "view".
template <class Enum, std::size_t N>
Enum parse_named(const kelvo::Json& value, std::string_view what,
                 const std::array<Enum, N>& values) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (Enum candidate : values)
      if (name_of(candidate) == text) return candidate;
  }
  std::string accepted;
  for (Enum candidate : values) {
    if (!accepted.empty()) accepted += ", ";
    accepted += '"';
    accepted += name_of(candidate);
    accepted += '"';
  }
  throw WireError("unknown " + std::string(what) + " " + kelvo::dump_lossy(value) +
                  "; expected one of " + accepted);
}

// These arrays decide what is accepted. An enumerator left out here would still be written by
// to_json but refused when read back.
constexpr std::array kRoles{ContextRole::Worker, ContextRole::View};
constexpr std::array kKinds{MessageKind::Command, MessageKind::Action, MessageKind::ViewSubmit,
                            MessageKind::ViewSearch, MessageKind::PredictiveWarm};
constexpr std::array kSources{TriggerSource::Search,   TriggerSource::Argument,
                              TriggerSource::Schedule, TriggerSource::Timer,
                              TriggerSource::Deeplink, TriggerSource::Notification,
                              TriggerSource::Invoke,   TriggerSource::UserHighlight};

// Only absence is refused; a key whose value is null is returned like any other. The reference
// points into the object and is valid only as long as the object is.
const kelvo::Json& required_field(const kelvo::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw WireError(std::string("message is missing \"") + key + "\"");
  return *found;
}

// Refuses a key named twice in the top-level object of the text.
class RepeatedKeyGuard {
 public:
  bool operator()(int depth, kelvo::Json::parse_event_t event, kelvo::Json& parsed) {
    // Depth 1 means the keys of the outermost object. {"kind": "action", "kind": "command"} is
    // refused, while a key repeated inside the payload object passes.
    if (event == kelvo::Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert reports false for a key already present. Without this check the parser would accept
      // the repetition silently.
      if (!seen_->insert(key).second)
        throw WireError("message names \"" + key + "\" more than once");
    }
    // True tells the parser to keep the element.
    return true;
  }

 private:
  // The parser copies its callback; the copies share what was seen.
  std::shared_ptr<std::set<std::string>> seen_ = std::make_shared<std::set<std::string>>();
};

// Writes an object tagged by "kind" plus the data of that outcome, for example {"kind":
// "needsMount", "mountToken": 7}. A waiting mount has the tag alone.
template <class Json>
void write_outcome(Json& out, const DispatchOutcome& outcome) {
  out = Json::object();
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, ReadyDeliverNow>) {
          out["kind"] = "readyDeliverNow";
          out["messages"] = variant.messages;
        } else if constexpr (std::is_same_v<T, NeedsMount>) {
          out["kind"] = "needsMount";
          out["mountToken"] = variant.mount_token;
        } else if constexpr (std::is_same_v<T, MountingWaitForReady>) {
          out["kind"] = "mountingWaitForReady";
        } else {
          // The last branch takes whatever is not named above, which is Degraded. A new
          // alternative needs its own branch, or it would be written as degraded or fail to
          // compile for lack of strikes.
          out["kind"] = "degraded";
          out["strikes"] = variant.strikes;
        }
      },
      outcome);
}

}  // namespace

ContextRole parse_role(const kelvo::Json& value) { return parse_named(value, "role", kRoles); }
MessageKind parse_kind(const kelvo::Json& value) {
  return parse_named(value, "message kind", kKinds);
}
TriggerSource parse_source(const kelvo::Json& value) {
  return parse_named(value, "trigger source", kSources);
}

// Fields are checked in the order kind, payload, source, and the first problem is the one
// reported. A null payload is accepted, and other keys are ignored.
PendingMessage parse_pending_message(const kelvo::Json& value) {
  if (!value.is_object()) throw WireError("message must be a JSON object");
  PendingMessage message;
  message.kind = parse_kind(required_field(value, "kind"));
  message.payload = required_field(value, "payload");
  message.source = parse_source(required_field(value, "source"));
  return message;
}

PendingMessage parse_pending_message_text(std::string_view text) {
  kelvo::Json parsed;
  try {
    // The guard's WireError passes the handler below unchanged; only syntax errors get the "not
    // JSON" wording.
    parsed = kelvo::parse_json(text, RepeatedKeyGuard());
  } catch (const kelvo::Json::parse_error& e) {
    throw WireError(std::string("message is not JSON: ") + e.what());
  }
  return parse_pending_message(parsed);
}

namespace {

// Only WireError becomes a returned refusal; other exceptions still reach the caller.
template <class T>
Expected<T, std::string> refusal_of(T (*parse)(const kelvo::Json&), const kelvo::Json& value) {
  try {
    return parse(value);
  } catch (const WireError& refused) {
    return Unexpected(std::string(refused.what()));
  }
}

}  // namespace

Expected<ContextRole, std::string> read_role(const kelvo::Json& value) {
  return refusal_of(&parse_role, value);
}
Expected<PendingMessage, std::string> read_pending_message(const kelvo::Json& value) {
  return refusal_of(&parse_pending_message, value);
}

// Enumerations by name_of; as named enums the argument decoder would refuse in other words.
void to_json(kelvo::Json& out, ContextRole role) { out = name_of(role); }
void to_json(kelvo::Json& out, MessageKind kind) { out = name_of(kind); }
void to_json(kelvo::Json& out, TriggerSource source) { out = name_of(source); }
KELVO_FIELDS_TO_JSON(PendingMessage);
// By hand: a tagged union whose "kind" names the outcome.
void to_json(kelvo::Json& out, const DispatchOutcome& outcome) { write_outcome(out, outcome); }
KELVO_FIELDS_TO_JSON(ContextSnapshotEntry);

}  // namespace kelvo::extension_runtime
