#pragma once
// The two ways of writing numbers: "1,234.56" and "1.234,56". Everything inside
// the calculator works in the point form; the user's form is applied only on
// the way in (canonicalize_input) and on the way out (localize_output).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"

namespace kelvo::calculator {

// Which convention a number is written in.
enum class NumberFormat {
  Point,
  Comma,
};
inline constexpr std::array<std::string_view, 2> kNumberFormatNames = {"point", "comma"};
inline constexpr std::array<std::string_view, 2> kNumberFormatDocs = {
    "`1,234.56` — point decimal, comma grouping.", "`1.234,56` — comma decimal, point grouping."};
KELVO_ENUM_NAMES(NumberFormat, kNumberFormatNames);
KELVO_ENUM_DOCS(NumberFormat, kNumberFormatDocs);
KELVO_EXPORTED_NAME(NumberFormat, "NumberFormat");

std::string_view to_string(NumberFormat format);

// "de-DE", "fr_CA", "pt": the region decides when there is one, else the language.
NumberFormat from_locale_tag(std::string_view tag);
// "point" or "comma" in any case; anything else (including "auto") is none.
std::optional<NumberFormat> from_preference(std::string_view preference);

std::string canonicalize_input(std::string_view query, NumberFormat format);
std::string localize_output(std::string_view text, NumberFormat format);

}  // namespace kelvo::calculator
