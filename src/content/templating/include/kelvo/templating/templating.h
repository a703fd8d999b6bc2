#pragma once
// Template resolution: the placeholders of a snippet text, a portal address or
// an agent prompt filled in from the invocation (trigger, query), a UUID, the
// date and time, the clipboard and the selection. A read that fails leaves its
// placeholders as they were, so a resolution always ends with text, unless
// the text outgrows kMaxResolvedBytes.
//
// Text inserted for the trigger, the query, the clipboard or the selection is
// still subject to the date and UUID placeholders, but never causes a
// clipboard or selection read: outside text must not be able to pull the
// clipboard into a prompt or an address.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/templating/date_format.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::templating {

struct TemplateContext {
  std::optional<std::string> query;
  std::optional<std::string> trigger;
};

// An object with optional "query" and "trigger" (string or null; other keys
// ignored), or an array of exactly those two, which no description states:
// its array form has no optional last members. Anything else is refused
// naming "struct TemplateContext".
Expected<TemplateContext, std::string> read_template_context(const kelvo::Json& in);
KELVO_VALUE_READER(TemplateContext, read_template_context);

// Where the values come from; each is called only when the text asks for it,
// and at most once per resolution.
struct TemplateSources {
  std::function<LocalDateTime()> now;
  // None when the clipboard cannot be read or holds no text.
  std::function<std::optional<std::string>()> clipboard_text;
  // None when nothing is selected or the selection cannot be read.
  std::function<std::optional<std::string>()> selected_text;
  std::function<std::string()> new_uuid;
};

inline constexpr std::size_t kMaxResolvedBytes = 16u << 20;

kelvo::Expected<std::string, kelvo::AppError> resolve_template(std::string_view text,
                                                               const TemplateContext& context,
                                                               const TemplateSources& sources);

// Registers the resolver's clock (the application's wall clock, read in the
// system's time zone) and a selection reader over the managed clipboard.
// Call after the system clipboard is managed.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// The program's sources: that clock, the clipboard's text and the selection,
// each unavailable when its state is not managed.
TemplateSources system_sources(const host::ManagedState& registry);

}  // namespace kelvo::templating
