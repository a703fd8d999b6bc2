#pragma once
// The one system prompt of a run: the layout note, the agent's own prompt
// with its placeholders filled, and, when the run can search the web, the
// search guidance with today's date. Each section is resolved once, on its
// own: a value put in by the resolver (the user's text, the clipboard) is
// never scanned for placeholders again.

#include <string>
#include <string_view>

#include "kelvo/templating/templating.h"

namespace kelvo::agent_runner {

inline constexpr std::string_view kLayoutHint =
    "The available horizontal display space is 400px. Format responses for this width and "
    "avoid unnecessarily wide content.";
inline constexpr std::string_view kWebSearchHint =
    "Today is {date}. Use web search for facts that may have changed, especially current "
    "events, schedules, sports, prices, availability, laws, and public roles. For ambiguous "
    "current-event queries, search first and use the most prominent current interpretation; "
    "ask only when no interpretation is clearly more likely. Do not search for stable facts or "
    "ordinary writing tasks.";

// Never fails: a section the resolver refuses is kept as written.
std::string build_system_prompt(std::string_view agent_prompt, std::string_view shortcode_trigger,
                                std::string_view user_text, bool web_search,
                                const templating::TemplateSources& sources);

}  // namespace kelvo::agent_runner
