#pragma once
// The declared length of an HTTP answer, read strictly from the raw header.

#include <cstdint>
#include <optional>

#include "kelvo/platform/http_client.h"

namespace kelvo::runtimes {

// The first "Content-Length" (any case) as an unsigned 64-bit decimal: an
// optional "+", then digits only; none when absent, empty, signed "-",
// blank-padded, holding anything but visible ASCII and tabs, or too large.
std::optional<std::uint64_t> content_length_from_headers(const platform::HttpHeaders& headers);

}  // namespace kelvo::runtimes
