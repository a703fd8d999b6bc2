#include "kelvo/app_config/path_glob.h"

#include <algorithm>
#include <utility>

namespace kelvo::app_config {
namespace {

using Components = std::vector<std::string>;

Components split(std::string_view text) {
  Components parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

Components components_of(const std::filesystem::path& path) {
  Components parts;
  for (const auto& part : path.lexically_normal()) {
    const std::string& name = part.native();
    if (!name.empty() && name != "/") parts.push_back(name);
  }
  return parts;
}

// Components joined as the engine reads them, each followed by "/": a
// "**" component then spans no component at the end as anywhere else.
std::string joined(const Components& parts, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) (out += parts[i]) += '/';
  return out;
}

// Only "*", "?" and whole "**" components are wildcards; the rest is escaped.
std::string engine_pattern(const Components& parts) {
  std::string out;
  for (char c : joined(parts)) {
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

kelvo::Expected<PathGlob, std::string> PathGlob::parse(std::string_view pattern) {
  auto fail = [&](std::string_view why) {
    return kelvo::Unexpected("path pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  if (pattern.empty()) return fail("is empty");
  if (pattern.find('\0') != std::string_view::npos) return fail("contains a NUL character");

  Components parts = split(pattern);
  Root root = Root::Filesystem;
  if (pattern.front() != '/') {
    if (parts.front() == "**") {
      // Matches from the file-system root down, like an absolute pattern.
    } else if (parts.front().starts_with('$')) {
      static const std::pair<std::string_view, Root> kVariables[] = {
          {"$APPDATA", Root::AppData},
          {"$APPLOCALDATA", Root::AppLocalData},
          {"$APPCONFIG", Root::AppConfig},
          {"$RESOURCE", Root::Resource}};
      bool known = false;
      for (const auto& [name, base] : kVariables) {
        if (parts.front() == name) {
          root = base;
          known = true;
        }
      }
      if (!known) return fail("unknown base-directory variable " + parts.front());
      parts.erase(parts.begin());
    } else {
      return fail("must be absolute or begin with a base-directory variable or \"**\"");
    }
  }
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return fail("has a \".\" or \"..\" component");
    if (part != "**" && part.find("**") != std::string::npos) {
      return fail("\"**\" must be a whole path component");
    }
  }
  auto below_root = kelvo::glob::Glob::compile(engine_pattern(parts));
  if (!below_root) return fail(below_root.error());
  return PathGlob(std::string(pattern), root, std::move(below_root).value());
}

bool PathGlob::matches(const std::filesystem::path& path, const BaseDirectories& bases) const {
  if (!path.is_absolute()) return false;
  Components full;
  auto prefix_with = [&](const std::filesystem::path& base) {
    if (base.empty() || !base.is_absolute()) return false;
    full = components_of(base);
    return true;
  };
  switch (root_) {
    case Root::Filesystem:
      break;
    case Root::AppData:
      if (!prefix_with(bases.app_data)) return false;
      break;
    case Root::AppLocalData:
      if (!prefix_with(bases.app_local_data)) return false;
      break;
    case Root::AppConfig:
      if (!prefix_with(bases.app_config)) return false;
      break;
    case Root::Resource:
      if (!prefix_with(bases.resource)) return false;
      break;
  }
  // A base directory's own name is literal even if it holds "*" or "?".
  const Components target = components_of(path);
  if (target.size() < full.size() || !std::equal(full.begin(), full.end(), target.begin()))
    return false;
  return below_root_.matches(joined(target, full.size()));
}

}  // namespace kelvo::app_config
