#pragma once
// The settings panes the front end's built-in list names, by bundle
// identifier. Only these are ever handed to the opener, as
// "x-apple.systempreferences:<id>" links; a desktop without a handler for
// such links answers false.

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::platform {
class Opener;
}

namespace kelvo::system_settings {

extern const std::array<std::string_view, 36> kAllowedSettingsPanes;

// Exact byte equality with an entry.
bool is_allowed_settings_pane(std::string_view bundle_id);

class SettingsPanes {
 public:
  explicit SettingsPanes(std::shared_ptr<platform::Opener> opener);

  // Blocks until the opener ends: true when it started and succeeded.
  bool open_pane(const std::string& bundle_id) const;

 private:
  std::shared_ptr<platform::Opener> opener_;
};

// Registers SettingsPanes over `opener`.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::system_settings
