#pragma once
// Hands a URL or a file to the desktop's default program, shows a file in the
// file manager, or opens a terminal in a folder. Linux: xdg-open, desktop
// entries through gio, the file manager's ShowItems on the session bus, and
// x-terminal-emulator; every child is started from an argument vector. The
// fake records what it was asked to do and can be told to fail.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // `with`: the id of an installed desktop entry ("org.gnome.gedit" or
  // "org.gnome.gedit.desktop") to open it with instead of the default one;
  // never a program to run.
  virtual kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                        const std::optional<std::string>& with) = 0;
  virtual kelvo::Expected<void, PlatformError> open_path(
      const std::filesystem::path& path, const std::optional<std::string>& with) = 0;
  // Shows `path` selected in the file manager, or else opens its folder.
  virtual kelvo::Expected<void, PlatformError> reveal(const std::filesystem::path& path) = 0;
  // Starts a terminal whose working directory is `folder`; not waited for.
  virtual kelvo::Expected<void, PlatformError> open_terminal(
      const std::filesystem::path& folder) = 0;
};

struct LinuxOpenerOptions {
  std::string xdg_open = "xdg-open";
  std::string gio = "gio";  // "gio launch <entry file> <target>" opens with a desktop entry
  std::string terminal = "x-terminal-emulator";
  // Where desktop entries are looked up; empty: the XDG applications directories.
  std::vector<std::filesystem::path> application_dirs{};
  std::optional<std::string> bus_address{};  // unset: the session bus
  // How long a started opener is waited for: one that fails within it is an
  // error, one still running after it has handed the target on.
  std::chrono::milliseconds exit_wait{2000};
};

std::shared_ptr<Opener> make_linux_opener(LinuxOpenerOptions options = {});

// The "file://" URI of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

class FakeOpener final : public Opener, public FakeFailure {
 public:
  struct Opened {
    std::string kind;  // "url", "path", "reveal" or "terminal"
    std::string target;
    std::optional<std::string> with;

    friend bool operator==(const Opened&, const Opened&) = default;
  };

  kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                const std::optional<std::string>& with) override;
  kelvo::Expected<void, PlatformError> open_path(const std::filesystem::path& path,
                                                 const std::optional<std::string>& with) override;
  kelvo::Expected<void, PlatformError> reveal(const std::filesystem::path& path) override;
  kelvo::Expected<void, PlatformError> open_terminal(const std::filesystem::path& folder) override;

  std::vector<Opened> opened() const;

 private:
  kelvo::Expected<void, PlatformError> record(Opened opened);
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
};

}  // namespace kelvo::platform
