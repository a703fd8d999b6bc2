#pragma once
// What recording and revoking an extension's consent ask of the shell, which stands above the
// permissions: trusting the programs the extension declared for "shell:spawn", so running one
// needs no further prompt, and forgetting every program it was trusted to run. The shell's
// install registers a ShellTrust.

#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_permissions {

class ShellTrust {
 public:
  virtual ~ShellTrust() = default;

  // A bare program name as the shell finds it on our own PATH.
  virtual kelvo::Expected<std::string, kelvo::AppError> resolve_program(
      const std::string& program) const = 0;
  virtual kelvo::Expected<void, kelvo::AppError> grant(const std::string& extension_id,
                                                       const std::string& binary_path) = 0;
  // Every grant of the extension.
  virtual kelvo::Expected<void, kelvo::AppError> forget_extension(
      const std::string& extension_id) = 0;
};

}  // namespace kelvo::extension_permissions
