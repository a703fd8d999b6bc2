#pragma once
// The settings of one AI provider, which the front end owns and passes with
// every request that needs them; the core decodes and reads them, never
// writes them. The record holds no API key: keys live in the credential
// store under the provider id.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

// In declared order, the order of the positional form.
struct ProviderConfig {
  bool enabled = false;
  std::optional<std::string> name = {};  // the display name the user gave it
  // "anthropic", "openai", "google", "ollama", "openrouter" or "custom";
  // absent: the provider id is the kind (see provider_kind).
  std::optional<std::string> provider_type = {};
  std::optional<std::string> base_url = {};  // absent: the kind's own address
  std::optional<std::string> last_model_id = {};
  // Key "openAIApiMode"; "responses" selects the Responses API (see
  // uses_responses_api).
  std::optional<std::string> open_ai_api_mode = {};
  std::optional<bool> hosted_web_search = {};  // absent counts as false
  std::optional<std::string> reasoning_effort = {};
  std::optional<double> temperature = {};        // kept for the front end; a turn takes ChatParams'
  std::optional<std::uint32_t> max_tokens = {};  // likewise
  std::optional<std::string> connection_mode = {};  // "cli": see connects_through_cli
  std::optional<std::string> cli_binary_path = {};
  std::optional<std::map<std::string, std::string>> custom_headers = {};

  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};
KELVO_FIELDS(ProviderConfig, enabled, name, provider_type, base_url, last_model_id,
             open_ai_api_mode, hosted_web_search, reasoning_effort, temperature, max_tokens,
             connection_mode, cli_binary_path, custom_headers);
KELVO_FIELD_KEY(ProviderConfig, open_ai_api_mode, "openAIApiMode");
// Members of older settings (an "apiKey") or newer ones are not ours to refuse.
KELVO_FIELDS_UNKNOWN_KEYS(ProviderConfig, Skip);

// An object, its members met in ascending key order and unknown ones skipped,
// or the array of the 13 fields in declared order. "enabled" is required; a
// null elsewhere is absent; "maxTokens" must be an integer from 0 to
// 4294967295 (2048.0 is an invalid type). The first fault ends the reading;
// the error's `message` is the decoder's text ("missing field `enabled`",
// "invalid length 14, expected fewer elements in array").
Expected<ProviderConfig, fields::Error> read_provider_config(const kelvo::Json& value);

// The argument decoder reads a "config", or each value of a "configs" map,
// with it too: it meets the members in ascending key order, which no
// description states.
KELVO_VALUE_READER(ProviderConfig, read_provider_config);

// The provider kind: provider_type when present, else the id under which the
// record was passed.
std::string_view provider_kind(const ProviderConfig& config, std::string_view provider_id);

// Served by a local command-line agent instead of HTTP: connection mode
// exactly "cli".
bool connects_through_cli(const ProviderConfig& config);

// The Responses API rather than chat completions (for the kinds "openai" and
// "custom"): the mode exactly "responses".
bool uses_responses_api(const ProviderConfig& config);

}  // namespace kelvo::ai_types
