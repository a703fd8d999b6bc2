/*
 * Joins the prompt's sections with blank lines in a fixed order: layout hint, agent prompt, search
 * hint.
 */
#include "system_prompt.h"

namespace kelvo::agent_runner {

namespace {

// Returns a view into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text gives an empty view, and the agent section is then left out together with its
  // separator.
  if (first == std::string_view::npos) return {};
  // For "  ab " first is 2 and the last non-blank is 3, giving length 2.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::string build_system_prompt(std::string_view agent_prompt, std::string_view shortcode_trigger,
                                std::string_view user_text, bool web_search,
                                const templating::TemplateSources& sources) {
  std::string prompt(kLayoutHint);
  if (const auto own = trimmed(agent_prompt); !own.empty()) {
    const templating::TemplateContext context{std::string(user_text),
                                              std::string(shortcode_trigger)};
    auto resolved = templating::resolve_template(own, context, sources);
    prompt += "\n\n";
    prompt += resolved ? *resolved : std::string(own);
  }
  if (web_search) {
    // Only {date} is asked for here: the hint is fixed text.
    auto hint = templating::resolve_template(kWebSearchHint, {}, sources);
    prompt += "\n\n";
    prompt += hint ? *hint : std::string(kWebSearchHint);
  }
  return prompt;
}

}  // namespace kelvo::agent_runner
