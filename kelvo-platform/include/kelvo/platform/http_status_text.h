#pragma once
// The standard reason phrases of HTTP status codes.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::platform {

std::optional<std::string_view> http_reason_phrase(unsigned status);

// "401 Unauthorized": the code and its standard reason phrase (the code
// alone for one without a phrase).
std::string http_status_text(unsigned status);

}  // namespace kelvo::platform
