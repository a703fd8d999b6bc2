/*
 * Turns starting at login on and off by writing or removing a desktop entry in the autostart
 * directory. The entry file is the only record: enabling builds its text from the executable and
 * arguments and replaces the file, and the enabled check reads it again from disk each time.
 * Nothing is cached, so changes made to the file by other programs are seen.
 */
#include "kelvo/host/autostart.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "kelvo/base/atomic_file.h"

namespace kelvo::host {

Autostart::Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable,
                     std::vector<std::string> arguments, std::string app_name)
    : dir_(std::move(autostart_dir)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      app_name_(std::move(app_name)) {}

std::filesystem::path Autostart::entry_path() const { return dir_ / "kelvo.desktop"; }

// Desktop entries quote an Exec argument in double quotes, escaping the
// characters that stay special inside them; the value is then escaped once
// more as a string value, which doubles each backslash.
std::string quote_desktop_exec_argument(const std::string& argument) {
  // An empty argument must not count as plain: unquoted it would vanish from the command line,
  // while as "" it keeps its place.
  bool plain = !argument.empty();
  for (char c : argument) {
    plain =
        plain && std::string_view(" \t\n\"'\\><~|&;$*?#()`%=").find(c) == std::string_view::npos;
  }
  if (plain) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    // Two backslashes go out because reading the string value halves them, leaving one to escape
    // the character: a$b is written as "a\\$b" and reaches the Exec parser as "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    // A single percent sign would start a field code in Exec, so 50% becomes "50%%".
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string Autostart::entry_text() const {
  std::string exec = quote_desktop_exec_argument(executable_.string());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  for (const auto& argument : arguments_) exec += " " + quote_desktop_exec_argument(argument);
#pragma GCC diagnostic pop
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         app_name_ +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

kelvo::Expected<void, kelvo::AppError> Autostart::enable() const {
  return kelvo::write_file_atomically(entry_path(), entry_text());
}

kelvo::Expected<void, kelvo::AppError> Autostart::disable() const {
  std::error_code error;
  // Removing an absent file is no error for this overload, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), error);
  if (error)
    return kelvo::Unexpected(
        kelvo::AppError::io("cannot remove " + entry_path().string() + ": " + error.message()));
  return {};
}

bool Autostart::is_enabled() const {
  std::ifstream in(entry_path());
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // An entry can be present yet switched off by this key, so existence alone does not decide.
    if (line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace kelvo::host
