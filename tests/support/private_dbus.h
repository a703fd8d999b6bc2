#pragma once
// A D-Bus daemon of the test's own: nothing on the machine's session bus is
// touched, and no service is started on demand. Empty address() when
// dbus-daemon is not installed or does not start.

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvo::testing {

class PrivateDbus {
 public:
  PrivateDbus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bus-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const std::string command =
        "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config.string() +
        " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char line[512];
    if (::fgets(line, sizeof line, out)) address_ = trimmed(line);
    if (::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    if (::pclose(out) != 0 || pid_ <= 0) address_.clear();
  }
  ~PrivateDbus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    // The daemon removes its socket as it ends; removing the folder meanwhile
    // can miss that entry and leave the folder behind. It is not our child,
    // so it is polled, for at most a second.
    for (int polls = 0; pid_ > 0 && polls < 100 && ::kill(pid_, 0) == 0; ++polls) ::usleep(10000);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  const std::string& address() const { return address_; }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace kelvo::testing
