#include "kelvo/host/shell_plugin.h"

#include <csignal>

namespace kelvo::host {

kelvo::Expected<kelvo::platform::ProcessOutput, kelvo::AppError> ShellPlugin::execute(
    const kelvo::platform::ProcessSpec& spec) {
  // A caller that names no limit gets these, so one chatty or stuck program
  // can neither fill our memory nor hold the call for ever.
  auto bounded = spec;
  if (bounded.output_cap == 0) bounded.output_cap = std::size_t{16} << 20;
  if (!bounded.deadline) bounded.deadline = std::chrono::minutes(5);
  auto output = kelvo::platform::run(bounded);
  if (!output) return kelvo::Unexpected(kelvo::AppError::io(output.error().message()));
  return std::move(output).value();
}

kelvo::Expected<std::int64_t, kelvo::AppError> ShellPlugin::spawn(
    const kelvo::platform::ProcessSpec& spec) {
  auto child = kelvo::platform::spawn(spec);
  if (!child) return kelvo::Unexpected(kelvo::AppError::io(child.error().message()));
  std::int64_t pid = child->pid();
  std::lock_guard lock(mutex_);
  children_.insert_or_assign(pid, std::move(child).value());
  return pid;
}

kelvo::Expected<void, kelvo::AppError> ShellPlugin::kill(std::int64_t pid) {
  std::lock_guard lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end()) {
    return kelvo::Unexpected(kelvo::AppError::not_found("no child process " + std::to_string(pid)));
  }
  it->second.signal(SIGKILL);
  return {};
}

std::optional<kelvo::platform::ProcessOutput> ShellPlugin::try_wait(std::int64_t pid) {
  std::lock_guard lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end()) return std::nullopt;
  auto status = it->second.try_wait();
  if (status) children_.erase(it);
  return status;
}

}  // namespace kelvo::host
