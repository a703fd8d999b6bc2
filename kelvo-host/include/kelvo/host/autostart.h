#pragma once
// Launch at login as an XDG autostart entry: "<autostart dir>/kelvo.desktop"
// naming our executable. Enabling writes the entry atomically; disabling
// removes it.

#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {

// Launch at login as the settings commands see it: query, enable, disable.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual kelvo::Expected<bool, kelvo::AppError> query() const = 0;
  virtual kelvo::Expected<void, kelvo::AppError> enable() const = 0;
  virtual kelvo::Expected<void, kelvo::AppError> disable() const = 0;
};

class Autostart final : public LaunchAtLogin {
 public:
  // `arguments` are appended to the executable on the entry's Exec line.
  Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable,
            std::vector<std::string> arguments = {}, std::string app_name = "Kelvo");

  kelvo::Expected<void, kelvo::AppError> enable() const override;
  kelvo::Expected<void, kelvo::AppError> disable() const override;
  // True when our entry exists and is not marked Hidden.
  bool is_enabled() const;
  kelvo::Expected<bool, kelvo::AppError> query() const override { return is_enabled(); }
  std::filesystem::path entry_path() const;
  // The entry file's text.
  std::string entry_text() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
  std::string app_name_;
};

// Quotes one Exec-line argument as desktop entries require.
std::string quote_desktop_exec_argument(const std::string& argument);

}  // namespace kelvo::host
