#include "kelvo/ai_types/grounding.h"

#include "or_null.h"

namespace kelvo::ai_types {

void to_json(kelvo::Json& out, const GroundingSource& source) {
  out = kelvo::Json::object({{"title", source.title}, {"url", source.url}});
}

void to_json(kelvo::Json& out, const GeminiGrounding& grounding) {
  out = kelvo::Json::object(
      {{"sources", grounding.sources},
       {"searchSuggestionsHtml", detail::or_null(grounding.search_suggestions_html)}});
}

}  // namespace kelvo::ai_types
