#pragma once
// What a command may ask of the running application as a whole: where its
// data lives, and to end it. Registered as managed state by the builder.

#include <filesystem>
#include <functional>

namespace kelvo::app_state {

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

}  // namespace kelvo::app_state
