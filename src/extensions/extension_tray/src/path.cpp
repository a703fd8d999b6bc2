#include "path.h"

namespace kelvo::extension_tray {

Expected<std::string, AppError> encode(const std::string& extension_id,
                                       const std::vector<std::string>& segments) {
  if (extension_id.empty())
    return Unexpected(AppError::validation("Tray path encoding requires a non-empty extensionId"));
  if (segments.empty())
    return Unexpected(AppError::validation("Tray path encoding requires at least one item id"));
  if (extension_id.find(':') != std::string::npos)
    return Unexpected(AppError::validation("Extension id '" + extension_id +
                                           "' contains the path separator ':'"));
  std::string id = extension_id;
  for (const auto& segment : segments) {
    if (segment.empty())
      return Unexpected(AppError::validation("Tray path segment must not be empty"));
    if (segment.find(':') != std::string::npos)
      return Unexpected(AppError::validation("Tray path segment '" + segment +
                                             "' contains the path separator ':'"));
    id += ':';
    id += segment;
  }
  return id;
}

Expected<DecodedPath, AppError> decode(const std::string& id) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto colon = id.find(':', start);
    pieces.push_back(id.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const auto invalid = [&](const char* what) {
    return Unexpected(AppError::validation("Invalid tray menu-item id '" + id + "': " + what));
  };
  if (pieces.front().empty()) return invalid("missing extension segment");
  if (pieces.size() == 1) return invalid("missing item path");
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (pieces[i].empty()) return invalid("empty path segment");
  DecodedPath decoded{std::move(pieces.front()), {}};
  decoded.segments.assign(std::make_move_iterator(pieces.begin() + 1),
                          std::make_move_iterator(pieces.end()));
  return decoded;
}

}  // namespace kelvo::extension_tray
