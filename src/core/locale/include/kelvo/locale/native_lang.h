#pragma once
// The language of the few texts the core shows itself (tray menu, window
// titles). Each such text is a row of five translations in this order.

#include <array>
#include <cstddef>

#include "kelvo/base/parsed_locale.h"

namespace kelvo::locale {

class LocaleService;

enum class NativeLang { English, Portuguese, SimplifiedChinese, TraditionalChinese, French };

NativeLang from_locale(const ParsedLocale& locale);

// The registered service's locale when there is one, else a fresh detection.
NativeLang native_lang(const LocaleService* service);

template <class Text>
const Text& native_text(const std::array<Text, 5>& row, NativeLang lang) {
  return row[static_cast<std::size_t>(lang)];
}

}  // namespace kelvo::locale
