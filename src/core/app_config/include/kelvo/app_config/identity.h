#pragma once
// Who the application is: names, version, identifier and where its front end comes from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::app_config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and nothing else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The package information every part of the program may report ("plugin:app|version" among them).
struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string authors;
  std::string package_name;
};

struct Identity {
  std::string product_name;
  std::string version;  // the package version: the configuration carries none of its own
  std::string identifier;
  std::string description;
  std::string dev_url;          // the development server the development build loads
  std::string embedded_origin;  // scheme and host under which the embedded front end is served
};

}  // namespace kelvo::app_config
