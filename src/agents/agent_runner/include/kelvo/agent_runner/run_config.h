#pragma once
// The AI settings the page sends with every run: the page owns them and the
// core keeps no copy between runs. Read-only here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::agent_runner {

using agent_tools::WebReaderConfig;
using agent_tools::WebSearchConfig;

// One entry of the page's provider registry.
struct AgentProviderDescriptor {
  std::string id;
  std::string name;
  bool requires_api_key = false;
  bool requires_base_url = false;
};
KELVO_FIELDS(AgentProviderDescriptor, id, name, requires_api_key, requires_base_url);

struct AgentRunConfig {
  std::vector<AgentProviderDescriptor> providers;
  std::map<std::string, ai_types::ProviderConfig> configs;
  std::optional<std::string> default_agent_id;
  std::optional<double> temperature;
  std::uint32_t max_tokens = 0;
  std::optional<WebSearchConfig> web_search;
  std::optional<WebReaderConfig> web_reader;
};
KELVO_FIELDS(AgentRunConfig, providers, configs, default_agent_id, temperature, max_tokens,
             web_search, web_reader);

// An object (unknown keys skipped, null as absent) or the positional array
// of five to seven values. The error is the decoder's text, naming the key
// or the expectation ("struct AgentRunConfig", "struct AgentRunConfig with 7
// elements", "fewer elements in array").
Expected<AgentRunConfig, std::string> read_agent_run_config(const kelvo::Json& value);

// The argument decoder reads it with the same: its positional form takes five
// to seven values with texts of its own, which no description states.
KELVO_VALUE_READER(AgentRunConfig, read_agent_run_config);

}  // namespace kelvo::agent_runner
