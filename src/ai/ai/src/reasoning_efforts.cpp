/*
 * Tells which reasoning-effort names a model takes, in display order, with an empty list when none
 * is known. OpenAI and Anthropic ids are looked up in tables of model families, whose rows are
 * copied out as strings. Gemini ids are judged by their generation number and parts of the name,
 * OpenRouter models by a list in their own entry, and Ollama models by one capability. Every
 * lookup works from its argument alone, so calls may come in any order.
 */
#include "reasoning_efforts.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "kelvo/base/json.h"

namespace kelvo::ai {

namespace {

// The order here is the order of OpenRouter results, and a level missing from this array is
// dropped from them.
constexpr std::array<std::string_view, 7> kCanonicalLevels = {"none", "minimal", "low", "medium",
                                                              "high", "xhigh",   "max"};

// A row only views its two lists, so it must not be kept beyond the call its table is written in.
struct FamilyRow {
  std::initializer_list<std::string_view> families;
  std::initializer_list<std::string_view> efforts;
};

// A family's own id or one of its dated snapshots ("<family>-20…").
bool in_family(std::string_view id, std::string_view family) {
  // "gpt-5-20" and anything longer counts as "gpt-5", but "gpt-5-mini" does not, so each variant
  // needs its own entry in a table.
  return id == family || (id.starts_with(family) && id.substr(family.size()).starts_with("-20"));
}

Efforts first_matching_row(std::string_view id, std::initializer_list<FamilyRow> rows) {
  for (const auto& row : rows)
    for (const auto family : row.families)
      if (in_family(id, family)) return Efforts(row.efforts.begin(), row.efforts.end());
  return {};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The generation number right after "gemini-", when its digits fit 32 bits.
std::optional<std::uint32_t> gemini_generation(std::string_view id) {
  constexpr std::string_view kPrefix = "gemini-";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  const auto digits = id.substr(kPrefix.size());
  std::uint32_t number = 0;
  // Parsing stops at the first character that is not a digit: "gemini-3.1-pro" gives 3, while
  // "gemini-flash" gives an error and so no generation.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return number;
}

}  // namespace

Efforts openai_reasoning_efforts(std::string_view model_id) {
  return first_matching_row(
      model_id, {
                    {{"o1", "o3-mini", "o3", "o4-mini"}, {"low", "medium", "high"}},
                    {{"gpt-5-pro"}, {"high"}},
                    {{"gpt-5.2-pro", "gpt-5.4-pro", "gpt-5.5-pro"}, {"medium", "high", "xhigh"}},
                    {{"gpt-5.2-codex", "gpt-5.3-codex"}, {"low", "medium", "high", "xhigh"}},
                    {{"gpt-5.6", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna"},
                     {"none", "low", "medium", "high", "xhigh", "max"}},
                    {{"gpt-5.2", "gpt-5.4", "gpt-5.4-mini", "gpt-5.4-nano", "gpt-5.5"},
                     {"none", "low", "medium", "high", "xhigh"}},
                    {{"gpt-5.1"}, {"none", "low", "medium", "high"}},
                    {{"gpt-5", "gpt-5-mini", "gpt-5-nano"}, {"minimal", "low", "medium", "high"}},
                });
}

Efforts anthropic_reasoning_efforts(std::string_view model_id) {
  return first_matching_row(
      model_id, {
                    {{"claude-fable-5", "claude-mythos-5", "claude-opus-4-8", "claude-opus-4-7",
                      "claude-sonnet-5"},
                     {"low", "medium", "high", "xhigh", "max"}},
                    {{"claude-mythos-preview", "claude-opus-4-6", "claude-sonnet-4-6"},
                     {"low", "medium", "high", "max"}},
                    {{"claude-opus-4-5"}, {"low", "medium", "high"}},
                });
}

Efforts gemini_reasoning_efforts(std::string_view model_id) {
  // This has to come before the generation test, which reads 2 from such an id and would return
  // nothing.
  if (model_id.starts_with("gemini-2.5")) return {"minimal", "low", "medium", "high"};
  const auto generation = gemini_generation(model_id);
  if (!generation || *generation < 3) return {};
  // The tests run from narrow to broad. "gemini-3-pro-image" must meet this one before the pro
  // tests, and "gemini-3.1-pro" misses the "gemini-3-pro" prefix and so gets "medium" as well.
  if (contains(model_id, "-image")) return {"minimal", "high"};
  if (model_id.starts_with("gemini-3-pro")) return {"low", "high"};
  if (contains(model_id, "-pro")) return {"low", "medium", "high"};
  return {"minimal", "low", "medium", "high"};
}

Efforts openrouter_reasoning_efforts(const kelvo::Json& model) {
  static const kelvo::Json::json_pointer kSupported("/reasoning/supported_efforts");
  if (!model.contains(kSupported)) return {};
  const auto& supported = model.at(kSupported);
  // An explicit null means every level, unlike a missing entry, which means none.
  if (supported.is_null()) return Efforts(kCanonicalLevels.begin(), kCanonicalLevels.end());
  if (!supported.is_array()) return {};
  Efforts efforts;
  // With the canonical levels in the outer loop, the result is sorted and free of repeats whatever
  // the entry holds: ["high", "low", "high"] gives "low", "high".
  for (const auto level : kCanonicalLevels)
    for (const auto& item : supported)
      if (item.is_string() && item.get_ref<const std::string&>() == level) {
        efforts.emplace_back(level);
        break;
      }
  return efforts;
}

Efforts ollama_reasoning_efforts_from_capabilities(const std::vector<std::string>& capabilities) {
  for (const auto& capability : capabilities)
    if (capability == "thinking") return {"low", "medium", "high"};
  return {};
}

}  // namespace kelvo::ai
