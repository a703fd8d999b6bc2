#pragma once
// Whether the system accepts an installed executable's code signature, and
// an ad-hoc signature for one it refuses. Linux has no signature policy, so
// its signer accepts every executable and runs nothing; the "codesign"
// signer runs that program from the search path.

#include <filesystem>
#include <memory>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::runtimes {

class CodeSigner {
 public:
  virtual ~CodeSigner() = default;
  // True when the signature is accepted; never fails.
  virtual bool has_valid_signature(const std::filesystem::path& executable) = 0;
  // Io when the signer cannot start, Platform "codesign ad-hoc re-sign
  // failed for \"<path>\"" when it ends unsuccessfully.
  virtual Expected<void, AppError> resign_adhoc(const std::filesystem::path& executable) = 0;
};

// Accepts everything; its resign_adhoc is never needed and succeeds.
std::shared_ptr<CodeSigner> accept_all_code_signer();
// "codesign --verify --strict <path>" and "codesign -s - --force <path>",
// found through PATH, standard streams inherited.
std::shared_ptr<CodeSigner> codesign_code_signer();

}  // namespace kelvo::runtimes
