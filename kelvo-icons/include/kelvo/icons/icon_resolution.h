#pragma once
// Icon texts to display-ready icons. Pure text functions: no file is opened
// or tested, nothing is cached or logged. A relative file path only ever
// becomes an address inside the given extension's own folder.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/icons/icon_model.h"

namespace kelvo::icons {

// "icon:<name>" glyphs, host image addresses, "https://" (only when
// `remote_allowed`), emoji / plain words, and paths relative to the
// extension's folder ("kelvo-extension://<id>/<path>?icon").
std::optional<ResolvedIcon> resolve_icon(std::string_view icon,
                                         std::optional<std::string_view> extension_id,
                                         bool remote_allowed);

// The safe relative path of an icon file inside the extension's folder, as a
// part of `icon`; none for glyphs, addresses, emoji and paths that could
// leave the folder.
std::optional<std::string_view> bundled_icon_path(std::string_view icon);

// `path` without one leading "./"; none when it is empty, absolute, holds a
// backslash or a ".." segment.
std::optional<std::string_view> safe_relative_path(std::string_view path);

// The text itself when the web view may already load it from the host
// ("data:image/", "kelvo-extension://", "kelvo-icon://", "kelvo-thumb://").
std::optional<std::string> resolve_host_image_url(std::string_view text);

}  // namespace kelvo::icons
