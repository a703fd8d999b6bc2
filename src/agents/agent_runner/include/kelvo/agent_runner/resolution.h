#pragma once
// What a run's agent row names, turned into what a model turn needs: its
// provider's settings with the key, and its tools under provider-side names.
// Synchronous; the credential read and the executable lookup block.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::agent_runner {

struct ResolvedProviderConfig {
  ai_types::ProviderConfig config;
  std::optional<SecretString> api_key;  // never in the command-line mode
};

// The engine executable for a provider kind and a configured path, or none.
using CliBinaryLookup = std::function<std::optional<std::filesystem::path>(
    std::string_view kind, const std::optional<std::string>& configured)>;

Expected<ResolvedProviderConfig, AppError> resolve_provider_config(
    std::string_view provider_id, const std::map<std::string, ai_types::ProviderConfig>& configs,
    storage::Connection& connection, storage::crypto::cipher::DataKeyView data_key,
    const CliBinaryLookup& find_cli_binary);

struct ResolvedTools {
  std::vector<ai_types::ToolDefinition> definitions;  // in the agent's selection order
  std::map<std::string, std::string> tool_ids_by_provider_name;
};

// Every selected tool must be registered, and its provider-side name must be
// one providers take: [A-Za-z0-9_-]{1,64}.
Expected<ResolvedTools, AppError> resolve_tools(const storage::agents::AgentRow& agent,
                                                const agent_tools::ToolRegistry& registry);

struct DroppedTools {
  std::vector<std::string> names;
  std::string engine;
};
// The selected tools a command-line engine will not receive; none when
// nothing is dropped or anything fails.
std::optional<DroppedTools> cli_dropped_tool_names(
    const storage::agents::AgentRow& agent, const agent_tools::ToolRegistry& registry,
    const std::map<std::string, ai_types::ProviderConfig>& configs);

// "ext:" + extension id + ":" + own id, both non-empty, no further ':'.
bool is_extension_provider_id(std::string_view provider_id);

}  // namespace kelvo::agent_runner
