#pragma once
// What an area's install(registry, env) reads besides the registry it fills:
// where the application keeps its files, the process environment and the
// runtime's pools. An area takes its settings from `variables` (the process
// environment in the real program), so tests set them per application
// without touching the process.

#include <map>
#include <memory>
#include <string>

namespace kelvo {
class Clock;
}

namespace kelvo::host {

struct AppPaths;
class CoroutineSpawner;
class TaskExecutor;

struct InstallEnv {
  const AppPaths& paths;
  const std::map<std::string, std::string>& variables;
  std::shared_ptr<const Clock> clock;
  TaskExecutor& workers;
  TaskExecutor& blocking;
  CoroutineSpawner& coroutines;

  // The variable's value, or `fallback` when it is unset or empty.
  std::string variable(const std::string& name, std::string fallback = {}) const {
    auto it = variables.find(name);
    return it == variables.end() || it->second.empty() ? fallback : it->second;
  }
};

}  // namespace kelvo::host
