/*
 * Orders paths by their components instead of their raw bytes. components() splits a path into
 * ranked parts and path_less compares the two lists part by part. So "/a/b" comes before "/a-b",
 * because "a" is less than "a-b", although '-' is a smaller byte than '/'.
 */
#include <vector>

#include "kelvo/scripts/scanner.h"

namespace kelvo::scripts {

namespace {

// Ranks of a component: the root, ".", "..", then names.
enum class Rank { Root, Current, Parent, Name };

struct Component {
  Rank rank;
  std::string_view name;
  bool operator<(const Component& other) const {
    if (rank != other.rank) return rank < other.rank;
    return name < other.name;
  }
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> parts;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    parts.push_back({Rank::Root, {}});
    at = 1;
  }
  bool first = true;
  // A position one past the size marks the end. Empty parts are skipped, so "a//b/" and "a/b"
  // compare as equal.
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string_view part =
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    at = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    // A leading "." of a relative path counts; later ones do not.
    if (part == ".") {
      if (first && parts.empty()) parts.push_back({Rank::Current, part});
      first = false;
      continue;
    }
    first = false;
    parts.push_back({part == ".." ? Rank::Parent : Rank::Name, part});
  }
  return parts;
}

}  // namespace

bool path_less(std::string_view a, std::string_view b) {
  const auto left = components(a);
  const auto right = components(b);
  // When one list is the beginning of the other, the shorter sorts first: a directory precedes its
  // contents.
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace kelvo::scripts
