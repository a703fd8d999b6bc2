#pragma once
// What a command may ask of the running application as a whole: where its
// data lives, and to end it. Registered as managed state by the builder.

#include <filesystem>
#include <functional>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::bootstrap {

class AppLifecycle {
 public:
  // `exit` ends the application with a code through its explicit exit path,
  // which the run-event handler lets through; callable from any thread.
  AppLifecycle(std::filesystem::path data_dir, std::function<void(int code)> exit)
      : data_dir_(std::move(data_dir)), exit_(std::move(exit)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }
  void exit(int code) const { exit_(code); }

 private:
  std::filesystem::path data_dir_;
  std::function<void(int)> exit_;
};

// The "factory_reset" command: leaves the sentinel for the next start, then
// ends the application with code 0. When the sentinel cannot be written the
// error is returned and the application goes on.
kelvo::Expected<void, kelvo::AppError> factory_reset(const AppLifecycle& app);

}  // namespace kelvo::bootstrap
