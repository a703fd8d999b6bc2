#pragma once
// Lets the MCP client, which exists before the application does, ask for the
// path of a managed language runtime. Answers nothing until start-up hands
// it the application.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace kelvo::app_state {

// The part of the application the resolver needs.
class RuntimeApp {
 public:
  virtual ~RuntimeApp() = default;
  // The installed runtime's binary; nothing when it is not installed or the
  // application has no runtime manager.
  virtual std::optional<std::filesystem::path> resolve_runtime(std::string_view name) const = 0;
};

class AppRuntimeResolver {
 public:
  // Replaces a handle stored before.
  void set_app_handle(std::shared_ptr<const RuntimeApp> app);

  std::optional<std::filesystem::path> resolve(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const RuntimeApp> app_;
};

}  // namespace kelvo::app_state
