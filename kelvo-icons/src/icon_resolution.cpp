/*
 * Decides from an icon's text alone what the front end should show: a glyph, an emoji or word, an
 * image address or a remote address. resolve_icon tries the forms in a fixed order, and what is
 * left is taken as a path in the extension's folder, checked by safe_relative_path.
 * ManifestIcon::resolve sends short and image forms through it and turns tiles into glyphs
 * directly.
 */
#include "kelvo/icons/icon_resolution.h"

#include <array>

#include "kelvo/base/utf8.h"

namespace kelvo::icons {
namespace {

constexpr std::array<std::string_view, 3> kHostSchemes = {"kelvo-extension", "kelvo-icon",
                                                          "kelvo-thumb"};
constexpr std::string_view kGlyphPrefix = "icon:";
constexpr std::string_view kRemotePrefix = "https://";

// Tells a file path from an emoji or a word: "star.svg" and "img/star" are paths, "star" is not.
bool has_path_character(std::string_view text) {
  return text.find_first_of("./\\") != std::string_view::npos;
}

// Compares whole segments, so "a/../b" is caught while "a..b/c" passes. It splits at "/" only; its
// caller has already refused backslashes.
bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

ResolvedIcon image_of(std::string src) {
  return ResolvedIcon{ResolvedIcon::Image{std::move(src), std::nullopt, std::nullopt}};
}

}  // namespace

std::optional<std::string> resolve_host_image_url(std::string_view text) {
  constexpr std::string_view kData = "data:image/";
  if (text.size() >= kData.size() && text.starts_with(kData)) return std::string(text);
  for (const std::string_view scheme : kHostSchemes) {
    if (!text.starts_with(scheme)) continue;
    const std::string_view rest = text.substr(scheme.size());
    for (const std::string_view separator :
         {std::string_view("://localhost/"), std::string_view("://")}) {
      if (rest.starts_with(separator)) {
        if (rest.size() > separator.size()) return std::string(text);
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> safe_relative_path(std::string_view path) {
  // Removed before the tests, so that "./" counts as empty and ".//a.svg" as absolute; both give
  // none.
  if (path.starts_with("./")) path.remove_prefix(2);
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      has_parent_segment(path))
    return std::nullopt;
  return path;
}

std::optional<std::string_view> bundled_icon_path(std::string_view icon) {
  const std::string_view trimmed = utf8::trim_white_space(icon);
  // A colon marks a glyph or an address, and a text without a path character is an emoji or word,
  // so neither names a file.
  if (trimmed.empty() || trimmed.find(':') != std::string_view::npos ||
      !has_path_character(trimmed))
    return std::nullopt;
  return safe_relative_path(trimmed);
}

std::optional<ResolvedIcon> resolve_icon(std::string_view icon,
                                         std::optional<std::string_view> extension_id,
                                         bool remote_allowed) {
  const std::string_view text = utf8::trim_white_space(icon);
  if (text.empty()) return std::nullopt;
  if (text.starts_with(kGlyphPrefix)) {
    const std::string_view name = text.substr(kGlyphPrefix.size());
    if (name.empty()) return std::nullopt;
    return ResolvedIcon{ResolvedIcon::Glyph{std::string(name), std::nullopt}};
  }
  // Must come before the colon test below, which would refuse these addresses.
  if (auto host = resolve_host_image_url(text)) return image_of(std::move(*host));
  if (text.starts_with(kRemotePrefix)) {
    if (!remote_allowed) return std::nullopt;
    return ResolvedIcon{ResolvedIcon::Remote{std::string(text)}};
  }
  if (text.find(':') != std::string_view::npos) return std::nullopt;
  if (!has_path_character(text)) return ResolvedIcon{ResolvedIcon::Emoji{std::string(text)}};
  // Only paths need the extension; glyphs, words and addresses have resolved above without one.
  if (!extension_id || extension_id->empty()) return std::nullopt;
  const auto relative = safe_relative_path(text);
  if (!relative) return std::nullopt;
  std::string src = "kelvo-extension://";
  src.append(*extension_id).append("/").append(*relative).append("?icon");
  return image_of(std::move(src));
}

// Gives the texts as written, neither trimmed nor tested, so a short form such as "icon:star" is
// in the list too.
std::vector<std::string> ManifestIcon::files() const {
  if (const auto* short_form = std::get_if<Short>(&value)) return {short_form->text};
  if (const auto* image = std::get_if<Image>(&value)) {
    std::vector<std::string> out{image->source};
    if (image->dark) out.push_back(*image->dark);
    return out;
  }
  return {};
}

std::optional<ResolvedIcon> ManifestIcon::resolve(std::optional<std::string_view> extension_id,
                                                  bool remote_allowed) const {
  if (const auto* short_form = std::get_if<Short>(&value))
    return resolve_icon(short_form->text, extension_id, remote_allowed);
  if (const auto* tile = std::get_if<Tile>(&value)) {
    // A tile's glyph is a bare name, so it skips resolve_icon, which would take "star" for an
    // emoji.
    const std::string_view glyph = utf8::trim_white_space(tile->glyph);
    if (glyph.empty()) return std::nullopt;
    return ResolvedIcon{ResolvedIcon::Glyph{std::string(glyph), tile->color}};
  }
  // Manifest images are known at install time: never remote, whatever the caller allows.
  const auto& image = std::get<Image>(value);
  auto source = resolve_icon(image.source, extension_id, false);
  // The source must come out as an image: "star" or "icon:star" resolves to another form and
  // leaves no icon. The pointer reaches into source, so the changes below are part of what is
  // returned.
  auto* resolved = source ? std::get_if<ResolvedIcon::Image>(&source->value) : nullptr;
  if (!resolved) return std::nullopt;
  // A dark variant that does not resolve to an image is dropped, and the icon is shown with its
  // main source alone.
  if (image.dark) {
    auto dark = resolve_icon(*image.dark, extension_id, false);
    if (auto* dark_image = dark ? std::get_if<ResolvedIcon::Image>(&dark->value) : nullptr)
      resolved->dark = std::move(dark_image->src);
  }
  // False and unset both leave tint unset in the result, so write_resolved writes the key only for
  // true.
  if (image.tint == true) resolved->tint = true;
  return source;
}

}  // namespace kelvo::icons
