#include "kelvo/app_config/page_origin.h"

#include <algorithm>

namespace kelvo::app_config {
namespace {

bool same_origin(const UrlComponents& a, const UrlComponents& b) {
  return a.protocol == b.protocol && a.hostname == b.hostname && a.port == b.port;
}

}  // namespace

std::string_view to_string(PageKind kind) {
  switch (kind) {
    case PageKind::Frontend:
      return "frontend";
    case PageKind::CustomScheme:
      return "custom_scheme";
    case PageKind::Remote:
      return "remote";
  }
  return "remote";
}

PageClassifier::PageClassifier(std::string_view embedded_origin,
                               std::optional<std::string_view> dev_base_url,
                               std::vector<std::string> custom_schemes)
    : embedded_(parse_url(embedded_origin)), custom_schemes_(std::move(custom_schemes)) {
  if (dev_base_url) dev_base_ = parse_url(*dev_base_url);
}

PageKind PageClassifier::classify(std::string_view page_url) const {
  const auto url = parse_url(page_url);
  if (!url) return PageKind::Remote;
  if (embedded_ && same_origin(*url, *embedded_)) return PageKind::Frontend;
  if (dev_base_ && same_origin(*url, *dev_base_) &&
      url->pathname.starts_with(dev_base_->pathname)) {
    return PageKind::Frontend;
  }
  // Both spellings under which a custom scheme's pages can reach a web view.
  const bool custom =
      std::any_of(custom_schemes_.begin(), custom_schemes_.end(), [&](const auto& s) {
        return url->protocol == s || ((url->protocol == "http" || url->protocol == "https") &&
                                      url->hostname == s + ".localhost");
      });
  return custom ? PageKind::CustomScheme : PageKind::Remote;
}

}  // namespace kelvo::app_config
