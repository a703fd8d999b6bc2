/*
 * Holds fixed model lists and picks one by the prefix of the provider kind. The lists are built
 * anew on each call, so a caller may change its copy freely.
 */
#include "cli_models.h"

#include <optional>
#include <string>

#include "listed_models.h"

namespace kelvo::ai {

namespace {

// The return type is optional because model() takes nullopt for a model without selectable
// efforts.
std::optional<std::vector<std::string>> three_levels() {
  return std::vector<std::string>{"low", "medium", "high"};
}

std::vector<ai_types::ModelInfo> claude_models() {
  return {model("opus", "Claude Opus (latest)", three_levels()),
          model("sonnet", "Claude Sonnet (latest)", three_levels()),
          model("haiku", "Claude Haiku (latest)", std::nullopt)};
}

std::vector<ai_types::ModelInfo> openai_models() {
  return {model("gpt-4o", "GPT-4o", std::nullopt), model("o3-mini", "o3-mini", three_levels()),
          model("o1", "o1", three_levels()), model("gpt-4o-mini", "GPT-4o Mini", std::nullopt)};
}

// Efforts are set by hand for each row and not derived from the label: "GPT-OSS 120B (Medium)"
// offers none, while "Gemini 3.1 Pro (Low)" offers all three.
std::vector<ai_types::ModelInfo> google_models() {
  return {model("gemini-3.7-flash-medium", "Gemini 3.7 Flash (Medium)", three_levels()),
          model("gemini-3.7-flash-high", "Gemini 3.7 Flash (High)", three_levels()),
          model("gemini-3.7-flash-low", "Gemini 3.7 Flash (Low)", three_levels()),
          model("gemini-3.8-flash-high", "Gemini 3.8 Flash (High)", three_levels()),
          model("gemini-3.8-flash-medium", "Gemini 3.8 Flash (Medium)", three_levels()),
          model("gemini-3.8-flash-low", "Gemini 3.8 Flash (Low)", three_levels()),
          model("gemini-3.1-pro-high", "Gemini 3.1 Pro (High)", three_levels()),
          model("gemini-3.1-pro-low", "Gemini 3.1 Pro (Low)", three_levels()),
          model("claude-sonnet-4-6", "Claude Sonnet 4.6 (Thinking)", std::nullopt),
          model("gpt-oss-120b-medium", "GPT-OSS 120B (Medium)", std::nullopt)};
}

}  // namespace

// Prefixes are compared with case, so "openai-x" gets the OpenAI list and "OpenAI" gets none. An
// unknown kind yields an empty list, not an error.
std::vector<ai_types::ModelInfo> cli_models(std::string_view kind) {
  if (kind.starts_with("google")) return google_models();
  if (kind.starts_with("openai")) return openai_models();
  if (kind.starts_with("anthropic") || kind.starts_with("claude")) return claude_models();
  return {};
}

}  // namespace kelvo::ai
