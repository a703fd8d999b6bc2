/*
 * Decodes the run configuration sent by the page from JSON, either as an object with named members
 * or as an array in fixed order. Small readers each check one value and throw a private refusal on
 * the first mismatch, which the single public function turns into an error text. Nested values are
 * read by the same helpers in both layouts, so they accept the same input whichever layout
 * surrounds them.
 */
#include "kelvo/agent_runner/run_config.h"

#include <cmath>
#include <limits>

#include "kelvo/base/invalid_type.h"

namespace kelvo::agent_runner {

namespace {

// Thrown inside the decoder only; read_agent_run_config answers its text.
struct RunConfigRefusal {
  std::string text;
};

// Never returns, which lets the readers below end in a refusal without a return value after it.
[[noreturn]] void refuse(std::string text) { throw RunConfigRefusal{std::move(text)}; }

[[noreturn]] void refuse_type(const kelvo::Json& value, std::string_view expected) {
  refuse(invalid_type(describe_json_value(value), expected));
}

// Only null reads as absent; an empty string stays a present, empty value.
std::optional<std::string> optional_string(const kelvo::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) refuse_type(value, "a string");
  return value.get<std::string>();
}

bool boolean_of(const kelvo::Json& value) {
  if (!value.is_boolean()) refuse_type(value, "a boolean");
  return value.get<bool>();
}

std::string string_of(const kelvo::Json& value) {
  if (!value.is_string()) refuse_type(value, "a string");
  return value.get<std::string>();
}

// Takes either four elements in order or an object with all four members. Unknown members are
// ignored, and the result is handed out only once everything has been read.
AgentProviderDescriptor read_descriptor(const kelvo::Json& value) {
  AgentProviderDescriptor out;
  if (value.is_array()) {
    // The length must match exactly, as no descriptor field is optional.
    if (value.size() != 4)
      refuse("invalid length " + std::to_string(value.size()) +
             ", expected struct AgentProviderDescriptor with 4 elements");
    out.id = string_of(value[0]);
    out.name = string_of(value[1]);
    out.requires_api_key = boolean_of(value[2]);
    out.requires_base_url = boolean_of(value[3]);
    return out;
  }
  if (!value.is_object()) refuse_type(value, "struct AgentProviderDescriptor");
  // One mark per required key, in the same order as kKeys below. The two must stay aligned, or the
  // refusal would name the wrong field.
  bool seen[4] = {};
  for (const auto& [key, member] : value.items()) {
    if (key == "id") {
      out.id = string_of(member), seen[0] = true;
    } else if (key == "name") {
      out.name = string_of(member), seen[1] = true;
    } else if (key == "requiresApiKey") {
      out.requires_api_key = boolean_of(member), seen[2] = true;
    } else if (key == "requiresBaseUrl") {
      out.requires_base_url = boolean_of(member), seen[3] = true;
    }
  }
  constexpr const char* kKeys[] = {"id", "name", "requiresApiKey", "requiresBaseUrl"};
  // The first missing key in this order is reported, not every one: an object with only "name" is
  // refused for `id`.
  for (int at = 0; at < 4; ++at)
    if (!seen[at]) refuse(std::string("missing field `") + kKeys[at] + "`");
  return out;
}

std::vector<AgentProviderDescriptor> read_providers(const kelvo::Json& value) {
  if (!value.is_array()) refuse_type(value, "a sequence");
  std::vector<AgentProviderDescriptor> providers;
  for (const auto& element : value) providers.push_back(read_descriptor(element));
  return providers;
}

// Keyed by provider id, the same key resolve_provider_config looks up. One bad entry refuses the
// whole map.
std::map<std::string, ai_types::ProviderConfig> read_configs(const kelvo::Json& value) {
  if (!value.is_object()) refuse_type(value, "a map");
  std::map<std::string, ai_types::ProviderConfig> configs;
  for (const auto& [id, member] : value.items()) {
    auto config = ai_types::read_provider_config(member);
    // The id is put in front so the message tells which entry failed, as in "configs.openai: "
    // followed by the reader's own text.
    if (!config) refuse("configs." + id + ": " + config.error().message);
    configs.emplace(id, std::move(*config));
  }
  return configs;
}

// Integers count as numbers, so 1 reads as 1.0. Null leaves the temperature unset.
std::optional<double> read_temperature(const kelvo::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) refuse_type(value, "f64");
  return value.get<double>();
}

// Accepts whole numbers from 0 to 4294967295. A floating-point value is refused even when it is
// whole, so 4096 passes and 4096.0 does not.
std::uint32_t read_max_tokens(const kelvo::Json& value) {
  // Must come before the is_number_integer test, which is also true for unsigned values; reading a
  // very large one as signed would change its value.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Compared at 64 bits before narrowing: 4294967296 would otherwise wrap to 0 instead of being
    // refused.
    if (number <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(number);
    refuse("invalid value: integer `" + value.dump() + "`, expected u32");
  }
  // A value made in the process holds a non-negative integer as signed.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The lower bound matters only here, since a signed value can be negative: -1 is refused as an
    // invalid value, not as a wrong type.
    if (number >= 0 && number <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
      return static_cast<std::uint32_t>(number);
    refuse("invalid value: integer `" + value.dump() + "`, expected u32");
  }
  refuse_type(value, "u32");
}

// WebSearchConfig and WebReaderConfig share a shape: a choice and a base address.
template <class Config>
std::optional<Config> read_web_choice(const kelvo::Json& value, std::string_view choice_key,
                                      std::string_view type_name) {
  // A null section counts as not given, which differs from an empty object: that yields a config
  // with both members unset.
  if (value.is_null()) return std::nullopt;
  Config out;
  // Binds to engine or reader depending on Config. The untaken branch is discarded at compile
  // time, so neither type needs the other's member.
  auto& choice = [&]() -> std::optional<std::string>& {
    if constexpr (std::is_same_v<Config, WebSearchConfig>) {
      return out.engine;
    } else {
      return out.reader;
    }
  }();
  if (value.is_array()) {
    // Too short and too long are refused with different texts; only exactly two elements pass.
    if (value.size() < 2)
      refuse("invalid length " + std::to_string(value.size()) + ", expected struct " +
             std::string(type_name) + " with 2 elements");
    if (value.size() > 2)
      refuse("invalid length " + std::to_string(value.size()) +
             ", expected fewer elements in array");
    choice = optional_string(value[0]);
    out.base_url = optional_string(value[1]);
    return out;
  }
  if (!value.is_object()) refuse_type(value, "struct " + std::string(type_name));
  // Both members may be missing and unknown ones are skipped, so there is no check for required
  // fields after the loop.
  for (const auto& [key, member] : value.items()) {
    if (key == choice_key) choice = optional_string(member);
    if (key == "baseUrl") out.base_url = optional_string(member);
  }
  return out;
}

// The order is providers, configs, default agent, temperature, max tokens, web search, web reader.
// Only the last two may be left off, so a new field can go only at the end without shifting the
// meaning of existing arrays.
AgentRunConfig read_positional(const kelvo::Json& value) {
  // Five elements are enough although the message speaks of seven: an array of 4 is refused, while
  // one of 6 sets web search and leaves web reader unset.
  if (value.size() < 5)
    refuse("invalid length " + std::to_string(value.size()) +
           ", expected struct AgentRunConfig with 7 elements");
  if (value.size() > 7)
    refuse("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  AgentRunConfig out;
  out.providers = read_providers(value[0]);
  out.configs = read_configs(value[1]);
  out.default_agent_id = optional_string(value[2]);
  out.temperature = read_temperature(value[3]);
  out.max_tokens = read_max_tokens(value[4]);
  if (value.size() > 5)
    out.web_search = read_web_choice<WebSearchConfig>(value[5], "engine", "WebSearchConfig");
  if (value.size() > 6)
    out.web_reader = read_web_choice<WebReaderConfig>(value[6], "reader", "WebReaderConfig");
  return out;
}

// Reads members in whatever order the object yields them, so with several bad values that order
// decides which is reported. Unknown keys are ignored.
AgentRunConfig read_members(const kelvo::Json& value) {
  AgentRunConfig out;
  bool has_providers = false;
  bool has_configs = false;
  bool has_max_tokens = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "providers") {
      out.providers = read_providers(member), has_providers = true;
    } else if (key == "configs") {
      out.configs = read_configs(member), has_configs = true;
    } else if (key == "defaultAgentId") {
      out.default_agent_id = optional_string(member);
    } else if (key == "temperature") {
      out.temperature = read_temperature(member);
    } else if (key == "maxTokens") {
      out.max_tokens = read_max_tokens(member), has_max_tokens = true;
    } else if (key == "webSearch") {
      out.web_search = read_web_choice<WebSearchConfig>(member, "engine", "WebSearchConfig");
    } else if (key == "webReader") {
      out.web_reader = read_web_choice<WebReaderConfig>(member, "reader", "WebReaderConfig");
    }
  }
  // Checked after the loop, so a malformed member is reported ahead of a missing one. The other
  // four members may be absent and then keep their defaults.
  if (!has_providers) refuse("missing field `providers`");
  if (!has_configs) refuse("missing field `configs`");
  if (!has_max_tokens) refuse("missing field `maxTokens`");
  return out;
}

}  // namespace

// Refusals come back as text, while other exceptions pass through to the caller. A value that is
// neither array nor object is refused inside the try, so it takes the same path.
Expected<AgentRunConfig, std::string> read_agent_run_config(const kelvo::Json& value) {
  try {
    if (value.is_array()) return read_positional(value);
    if (value.is_object()) return read_members(value);
    refuse_type(value, "struct AgentRunConfig");
  } catch (const RunConfigRefusal& refusal) {
    return Unexpected(refusal.text);
  }
}

}  // namespace kelvo::agent_runner
