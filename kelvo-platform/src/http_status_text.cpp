/*
 * Gives the standard reason phrase for an HTTP status code and builds the text shown for a status
 * from it. Both functions rest on one constant table, and a code missing from it is an ordinary
 * outcome, not an error.
 */
#include "kelvo/platform/http_status_text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kelvo::platform {

namespace {

// The size is deduced by std::to_array, so an entry can be added without touching a count. The
// search is linear and does not depend on the numeric order; with a repeated code the first entry
// would win.
constexpr std::array kReasonPhrases = std::to_array<std::pair<unsigned, std::string_view>>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

}  // namespace

// The returned view points into a string literal, so it stays valid for the life of the program.
// Codes without an entry, such as 299 or 306, give nothing.
std::optional<std::string_view> http_reason_phrase(unsigned status) {
  const auto found = std::find_if(kReasonPhrases.begin(), kReasonPhrases.end(),
                                  [&](const auto& entry) { return entry.first == status; });
  if (found == kReasonPhrases.end()) return std::nullopt;
  return found->second;
}

// 404 becomes "404 Not Found"; a code without a phrase is just its number, so 299 becomes "299"
// with no trailing space.
std::string http_status_text(unsigned status) {
  std::string text = std::to_string(status);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  if (const auto phrase = http_reason_phrase(status)) text += " " + std::string(*phrase);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace kelvo::platform
