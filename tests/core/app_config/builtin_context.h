#pragma once
// The context built from the built-in data, once per test binary.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kelvo/app_config/app_context.h"

namespace kelvo::app_config {

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("KELVO_SOURCE_DIR");
  if (!dir) throw std::runtime_error("KELVO_SOURCE_DIR is not set (run the tests through ctest)");
  return dir;
}

inline const AppContext& builtin_context() {
  static const AppContext context = [] {
    auto built = build_context();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return context;
}

}  // namespace kelvo::app_config
