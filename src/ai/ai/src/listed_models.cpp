/*
 * Turns a provider's decoded listing reply into model records. The kind picks the array to read,
 * and each element then passes through that kind's rules for id, label, reasoning efforts and
 * whether the model is kept at all. Kept models stay in the reply's order. An odd element is
 * dropped by itself and doesn't fail the list.
 */
#include "listed_models.h"

#include <optional>
#include <string>

#include "kelvo/base/json.h"
#include "reasoning_efforts.h"

namespace kelvo::ai {

namespace {

using Json = kelvo::Json;

// Gives nothing when the element isn't an object, lacks the member or holds another type there, so
// callers treat all three as absent.
std::optional<std::string> string_member(const Json& element, std::string_view key) {
  if (!element.is_object()) return std::nullopt;
  const auto found = element.find(key);
  if (found == element.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// True when the array under the key holds the wanted string; items of other types are passed over.
bool has_string(const Json& element, std::string_view key, std::string_view wanted) {
  if (!element.is_object()) return false;
  const auto found = element.find(key);
  if (found == element.end() || !found->is_array()) return false;
  for (const auto& item : *found)
    if (item.is_string() && item.get_ref<const std::string&>() == wanted) return true;
  return false;
}

// Matches by prefix alone: "gpt-4o" and "o3-mini" are kept, "whisper-1" is not.
bool is_openai_chat_model(std::string_view id) {
  for (const auto prefix : {"gpt-", "o1", "o2", "o3", "o4"})
    if (id.starts_with(prefix)) return true;
  return false;
}

// One element as a model of the kind; none when the kind does not keep it.
std::optional<ai_types::ModelInfo> read_element(std::string_view kind, const Json& element) {
  if (kind == "google") {
    auto name = string_member(element, "name");
    if (!name) return std::nullopt;
    // Drops the seven characters of "models/", so "models/gemini-2.5-pro" becomes
    // "gemini-2.5-pro"; a name without them is used whole.
    std::string id = name->starts_with("models/") ? name->substr(7) : *name;
    if (!has_string(element, "supportedGenerationMethods", "generateContent") ||
        id.find("gemini") == std::string::npos)
      return std::nullopt;
    // Worked out before the call below, whose arguments have no fixed order: the id could already
    // be moved from by the time it was read.
    auto efforts = gemini_reasoning_efforts(id);
    return model(std::move(id), string_member(element, "displayName"), std::move(efforts));
  }
  if (kind == "ollama") {
    auto id = string_member(element, "name");
    if (!id) return std::nullopt;
    return model(std::move(*id), std::nullopt, std::nullopt);
  }
  auto id = string_member(element, "id");
  if (!id) return std::nullopt;
  if (kind == "openai") {
    if (!is_openai_chat_model(*id)) return std::nullopt;
    auto efforts = openai_reasoning_efforts(*id);
    return model(std::move(*id), std::nullopt, std::move(efforts));
  }
  if (kind == "anthropic") {
    auto efforts = anthropic_reasoning_efforts(*id);
    return model(std::move(*id), string_member(element, "display_name"), std::move(efforts));
  }
  if (kind == "openrouter")
    return model(std::move(*id), string_member(element, "name"),
                 openrouter_reasoning_efforts(element));
  // Of the kinds that parse_provider_models lets through, only "custom" gets here; its models
  // carry neither label nor efforts.
  return model(std::move(*id), std::nullopt, std::nullopt);
}

}  // namespace

ai_types::AiError unknown_provider(std::string_view kind) {
  return ai_types::AiError::validation("Unknown AI provider: " + std::string(kind));
}

ai_types::ModelInfo model(std::string id, std::optional<std::string> label,
                          std::optional<std::vector<std::string>> efforts) {
  // The id is copied here, before it is moved into the result. A label that is present but empty
  // stays empty.
  std::string shown = label ? std::move(*label) : id;
  return {std::move(id), std::move(shown), std::move(efforts)};
}

Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError> parse_provider_models(
    std::string_view kind, const Json& reply) {
  // The kind is checked before the reply, so an unknown kind fails even when the reply is
  // malformed.
  std::string_view array_key;
  if (kind == "openai" || kind == "anthropic" || kind == "openrouter" || kind == "custom")
    array_key = "data";
  else if (kind == "google" || kind == "ollama")
    array_key = "models";
  else
    return Unexpected(unknown_provider(kind));
  std::vector<ai_types::ModelInfo> models;
  if (!reply.is_object()) return models;
  const auto listed = reply.find(array_key);
  if (listed == reply.end() || !listed->is_array()) return models;
  for (const auto& element : *listed)
    if (auto found = read_element(kind, element)) models.push_back(std::move(*found));
  return models;
}

}  // namespace kelvo::ai
