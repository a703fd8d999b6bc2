#pragma once
// The parts of a bridge request read by hand: percent escapes, the query of
// "/bridge", the bearer tokens and the browser families.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_bridge {

// Strict: a "%" must start two hexadecimal digits. `plus_is_space` for forms.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// family and variant of "/bridge", others ignored; the error is the text
// after "Failed to deserialize query string: ".
Expected<std::pair<std::string, std::string>, std::string> read_bridge_query(
    std::string_view query);

std::optional<browser_types::BrowserFamily> family_of_wire(std::string_view text);

// The header value when every byte is visible ASCII or a tab.
bool usable_header_value(std::string_view value);

// The token after "Bearer " of an Authorization value.
std::optional<std::string> token_from_authorization(std::string_view value);

// Whether a Sec-WebSocket-Protocol list offers `protocol` as an item.
bool offers_subprotocol(std::string_view value, std::string_view protocol);

// Host names the request may carry: 127.0.0.1:<port> or localhost:<port>.
bool allowed_host(std::string_view host, std::uint16_t port);

// Absent, or a browser extension's.
bool allowed_origin(std::optional<std::string_view> origin);

}  // namespace kelvo::browser_bridge
