#include "kelvo/builtin_tools/server_registry.h"

#include <ostream>
#include <set>

#include "kelvo/base/clock.h"
#include "kelvo/base/utf8.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/mcp_server_tools/server_tools.h"
#include "kelvo/network/network.h"
#include "kelvo/network/outbound_routes.h"
#include "kelvo/ocr/ocr.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/http_proxy.h"
#include "web_fetch.h"
#include "web_search.h"

namespace kelvo::builtin_tools {
namespace {

using agent_tools::BuiltinTool;

// The clipboard when no display answers: each call fails, the server goes on.
class UnreachableClipboard final : public ClipboardProvider {
 public:
  Expected<std::string, AppError> read_text() override { return Unexpected(unreachable()); }
  Expected<void, AppError> write_text(const std::string&) override {
    return Unexpected(unreachable());
  }

 private:
  static AppError unreachable() { return AppError::platform("no clipboard: no display answers"); }
};

std::shared_ptr<ClipboardProvider> make_server_clipboard() {
  if (auto x11 = platform::make_x11_clipboard()) return make_system_clipboard(std::move(x11));
  return std::make_shared<UnreachableClipboard>();
}

// Web fetch over network services of its own, with no stored reader keys.
std::shared_ptr<BuiltinTool> make_server_web_fetch(host::TaskExecutor& blocking) {
  auto services = std::make_shared<network::NetworkServices>(
      std::make_shared<network::ScopedHttpClientPool>(std::make_shared<SystemClock>()),
      std::make_shared<network::OutboundRoutes>(network::system_resolver(),
                                                platform::proxy_settings_from_environment()),
      blocking);
  WebFetchDeps deps;
  deps.services = [services] { return services; };
  deps.blocking = &blocking;
  return make_web_fetch_tool(std::move(deps));
}

class ServerToolMaker {
 public:
  ServerToolMaker(host::TaskExecutor& blocking, const std::map<std::string, std::string>& variables)
      : blocking_(blocking), variables_(variables) {}

  // Nothing for an id this build has no tool for.
  std::shared_ptr<BuiltinTool> make(std::string_view id) {
    if (id == "calculator") return make_calculator_tool();
    if (id == "clipboard-read") return make_clipboard_read_tool(clipboard(), blocking_);
    if (id == "clipboard-write") return make_clipboard_write_tool(clipboard(), blocking_);
    if (id == "fs-read") return make_fs_read_tool(blocking_);
    if (id == "fs-write") return make_fs_write_tool(blocking_);
    if (id == "ocr-image") return make_ocr_image_tool(ocr::tesseract_recognizer(), blocking_);
    if (id == "shell-exec") return make_shell_exec_tool();
    if (id == "web-fetch") return make_server_web_fetch(blocking_);
    if (id == "web-search")
      return WebSearchTool::without_credentials({web_search_endpoints(variables_), variables_});
    return nullptr;
  }

 private:
  // One provider for both clipboard tools, made only when one is allowed.
  std::shared_ptr<ClipboardProvider> clipboard() {
    if (!clipboard_) clipboard_ = make_server_clipboard();
    return clipboard_;
  }

  host::TaskExecutor& blocking_;
  const std::map<std::string, std::string>& variables_;
  std::shared_ptr<ClipboardProvider> clipboard_;
};

}  // namespace

std::shared_ptr<agent_tools::ToolRegistry> create_mcp_registry(
    std::vector<std::string> allowed, const std::map<std::string, std::string>& variables,
    host::TaskExecutor& blocking, std::ostream& notices) {
  auto registry = std::make_shared<agent_tools::ToolRegistry>();
  ServerToolMaker maker(blocking, variables);
  std::set<std::string, std::less<>> seen;
  for (const std::string& entry : allowed) {
    const std::string_view trimmed = utf8::trim_white_space(entry);
    if (trimmed.empty()) continue;
    std::string name = mcp_server_tools::server_tool_id(trimmed);
    if (!seen.insert(name).second) continue;
    if (!mcp_server_tools::is_server_tool(name)) {
      notices << "[kelvo mcp] Unknown built-in tool: '" << name << "'\n" << std::flush;
      continue;
    }
    if (auto tool = maker.make(name)) (void)registry->register_builtin(std::move(tool));
  }
  return registry;
}

}  // namespace kelvo::builtin_tools
