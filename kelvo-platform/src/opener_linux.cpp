#include <utility>

#include "kelvo/platform/opener.h"
#include "kelvo/platform/process.h"

namespace kelvo::platform {
namespace {

class XdgOpener final : public Opener {
 public:
  kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                const std::optional<std::string>& with) override {
    return launch(with.value_or("xdg-open"), url);
  }
  kelvo::Expected<void, PlatformError> open_path(const std::filesystem::path& path,
                                                 const std::optional<std::string>& with) override {
    return launch(with.value_or("xdg-open"), path.string());
  }
  kelvo::Expected<void, PlatformError> reveal(const std::filesystem::path& path) override {
    return launch("xdg-open", path.parent_path().string());
  }

 private:
  // xdg-open hands the target to the desktop and returns, so waiting for it is short; a
  // target that begins with "-" would be read as an option.
  static kelvo::Expected<void, PlatformError> launch(std::string program,
                                                     const std::string& target) {
    if (target.empty() || target.front() == '-')
      return kelvo::Unexpected(PlatformError::invalid_input("cannot open \"" + target + "\""));
    KELVO_TRY(auto finished, run(ProcessSpec::of(std::move(program), {target})));
    if (finished.exit_code != 0)
      return kelvo::Unexpected(
          PlatformError::os_api("cannot open \"" + target + "\": " + finished.stderr_text));
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> make_linux_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace kelvo::platform
