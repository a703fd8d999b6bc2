/*
 * Checks and replaces macOS code signatures by running the codesign tool and judging it by its
 * exit code. The download pipeline asks has_valid_signature first and calls resign_adhoc only when
 * the answer is no.
 */
#include <string>
#include <vector>

#include "kelvo/base/debug_form.h"
#include "kelvo/platform/process.h"
#include "kelvo/runtimes/code_signer.h"

namespace kelvo::runtimes {

namespace {

constexpr const char* kCodesign = "codesign";

// Runs codesign with the given arguments and the executable last; its output
// goes where ours goes. The exit code, or the reason it could not start.
Expected<int, platform::PlatformError> run_codesign(std::vector<std::string> args,
                                                    const std::filesystem::path& executable) {
  args.push_back(executable.string());
  auto child = platform::spawn(platform::ProcessSpec::of(kCodesign, std::move(args)));
  if (!child) return Unexpected(std::move(child).error());
  const auto ended = child->wait();
  // An end by signal becomes -1, so it cannot pass for the 0 that both callers take as success.
  return ended.signal ? -1 : ended.exit_code;
}

class CodesignCodeSigner final : public CodeSigner {
 public:
  bool has_valid_signature(const std::filesystem::path& executable) override {
    const auto status = run_codesign({"--verify", "--strict"}, executable);
    // A codesign that could not start counts as no valid signature; the re-sign that follows then
    // reports the reason.
    return status && *status == 0;
  }

  Expected<void, AppError> resign_adhoc(const std::filesystem::path& executable) override {
    // The identity "-" asks for an ad-hoc signature, and --force replaces a signature already
    // there.
    const auto status = run_codesign({"-s", "-", "--force"}, executable);
    if (!status) return Unexpected(AppError::io(status.error().message()));
    if (*status != 0)
      return Unexpected(
          AppError::platform("codesign ad-hoc re-sign failed for " + debug_path(executable)));
    return {};
  }
};

}  // namespace

std::shared_ptr<CodeSigner> codesign_code_signer() {
  return std::make_shared<CodesignCodeSigner>();
}

}  // namespace kelvo::runtimes
