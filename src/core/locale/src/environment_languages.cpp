#include <algorithm>
#include <cstdlib>

#include "kelvo/locale/preferred_languages.h"

namespace kelvo::locale {

namespace {

std::optional<std::string> read_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

EnvironmentLanguages::EnvironmentLanguages() : lookup_(read_environment) {}

EnvironmentLanguages::EnvironmentLanguages(Lookup lookup) : lookup_(std::move(lookup)) {}

std::vector<std::string> EnvironmentLanguages::preferred_languages() const {
  const auto set = [this](const char* name) -> std::optional<std::string> {
    auto value = lookup_(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  std::optional<std::string> message_locale = set("LC_ALL");
  if (!message_locale) message_locale = set("LC_MESSAGES");
  if (!message_locale) message_locale = set("LANG");

  std::vector<std::string> languages;
  const bool language_list_applies =
      message_locale && *message_locale != "C" && *message_locale != "POSIX";
  if (auto list = set("LANGUAGE"); list && language_list_applies) {
    std::size_t start = 0;
    while (start <= list->size()) {
      const std::size_t end = std::min(list->find(':', start), list->size());
      if (end > start) languages.push_back(list->substr(start, end - start));
      start = end + 1;
    }
  }
  if (message_locale) languages.push_back(*message_locale);
  return languages;
}

}  // namespace kelvo::locale
