#include "kelvo/runtimes/code_signer.h"

namespace kelvo::runtimes {

namespace {

// Linux enforces no code signatures: every executable runs as it is.
class AcceptAllCodeSigner final : public CodeSigner {
 public:
  bool has_valid_signature(const std::filesystem::path&) override { return true; }
  Expected<void, AppError> resign_adhoc(const std::filesystem::path&) override { return {}; }
};

}  // namespace

std::shared_ptr<CodeSigner> accept_all_code_signer() {
  return std::make_shared<AcceptAllCodeSigner>();
}

}  // namespace kelvo::runtimes
