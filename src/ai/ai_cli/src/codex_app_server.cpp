/*
 * Supplies a launcher that starts no process: whatever executable path it is given, it returns an
 * error that names that path.
 */
#include "kelvo/ai_cli/codex_app_server.h"

namespace kelvo::ai {

CodexAppServerLauncher unavailable_codex_app_server() {
  return [](const std::filesystem::path& executable)
             -> Expected<std::shared_ptr<CodexAppServer>, AiError> {
    return Unexpected(AiError::other("Failed to spawn codex app-server '" + executable.string() +
                                     "': the app-server client is not available"));
  };
}

}  // namespace kelvo::ai
