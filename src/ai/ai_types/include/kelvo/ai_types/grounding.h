#pragma once
// The display form of Google search grounding, carried inside a provider
// context item beside the provider's complete metadata: the front end shows
// the sources as citations and renders the suggestions.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct GroundingSource {
  std::string title;  // the address when the provider gave no title
  std::string url;    // exactly as the provider gave it

  friend bool operator==(const GroundingSource&, const GroundingSource&) = default;
};
KELVO_FIELDS(GroundingSource, title, url);

struct GeminiGrounding {
  std::vector<GroundingSource> sources = {};  // in the provider's order, repeats kept
  std::optional<std::string> search_suggestions_html = {};

  friend bool operator==(const GeminiGrounding&, const GeminiGrounding&) = default;
};
KELVO_FIELDS(GeminiGrounding, sources, search_suggestions_html);

// {"title", "url"}.
void to_json(kelvo::Json& out, const GroundingSource& source);
// {"sources", "searchSuggestionsHtml"}, the latter null when absent.
void to_json(kelvo::Json& out, const GeminiGrounding& grounding);

}  // namespace kelvo::ai_types
