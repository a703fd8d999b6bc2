/*
 * Gives the runtime's enumerations and lifecycle states their text names and sorts trigger sources
 * by whether the user caused them. The name_of strings are also what the JSON side writes and
 * matches when parsing, so changing one changes both directions.
 */
#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_runtime {

bool is_user_initiated(TriggerSource source) {
  switch (source) {
    case TriggerSource::Search:
    case TriggerSource::Argument:
    case TriggerSource::Deeplink:
    case TriggerSource::UserHighlight:
      return true;
    // Schedule, Timer, Notification and Invoke end here, as would a newly added source.
    default:
      return false;
  }
}

std::string_view name_of(ContextRole role) {
  return role == ContextRole::Worker ? "worker" : "view";
}

std::string_view name_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Command:
      return "command";
    case MessageKind::Action:
      return "action";
    case MessageKind::ViewSubmit:
      return "viewSubmit";
    case MessageKind::ViewSearch:
      return "viewSearch";
    case MessageKind::PredictiveWarm:
      return "predictiveWarm";
  }
  // Reached only for a value outside the enumerators. With no default case, compilers can warn
  // when a new kind is not handled.
  return "command";
}

std::string_view name_of(TriggerSource source) {
  switch (source) {
    case TriggerSource::Search:
      return "search";
    case TriggerSource::Argument:
      return "argument";
    case TriggerSource::Schedule:
      return "schedule";
    case TriggerSource::Timer:
      return "timer";
    case TriggerSource::Deeplink:
      return "deeplink";
    case TriggerSource::Notification:
      return "notification";
    case TriggerSource::Invoke:
      return "invoke";
    case TriggerSource::UserHighlight:
      return "userHighlight";
  }
  return "search";
}

std::string_view state_name(const LifecycleState& state) {
  // Indexed by the variant's position, so the order must follow the alternatives of
  // LifecycleState: index 2 gives "ready".
  static constexpr std::string_view kNames[] = {"dormant", "mounting", "ready", "degraded"};
  return kNames[state.index()];
}

}  // namespace kelvo::extension_runtime
