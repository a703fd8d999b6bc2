#pragma once
// Which kind of page a front-end call comes from. Only pages of the embedded front end's own
// origin (or, in a development build, of the development server) are local. Pages served by
// the extension, icon and thumbnail schemes carry third-party or file content and get no IPC
// at all; extensions reach the host only through the guarded message protocol.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/url_pattern.h"

namespace kelvo::app_config {

enum class PageKind { Frontend, CustomScheme, Remote };
std::string_view to_string(PageKind kind);

class PageClassifier {
 public:
  PageClassifier(std::string_view embedded_origin, std::optional<std::string_view> dev_base_url,
                 std::vector<std::string> custom_schemes);

  PageKind classify(std::string_view page_url) const;

 private:
  std::optional<UrlComponents> embedded_;
  std::optional<UrlComponents> dev_base_;
  std::vector<std::string> custom_schemes_;
};

}  // namespace kelvo::app_config
