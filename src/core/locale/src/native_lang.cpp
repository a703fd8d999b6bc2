#include "kelvo/locale/native_lang.h"

#include "kelvo/locale/locale_service.h"

namespace kelvo::locale {

NativeLang from_locale(const ParsedLocale& locale) {
  if (locale.language == "pt") return NativeLang::Portuguese;
  if (locale.language == "fr") return NativeLang::French;
  if (locale.language != "zh") return NativeLang::English;
  // The script decides before the region: "zh-Hans-HK" is simplified.
  if (locale.script) {
    return *locale.script == "Hant" ? NativeLang::TraditionalChinese
                                    : NativeLang::SimplifiedChinese;
  }
  const bool traditional_region =
      locale.region && (*locale.region == "TW" || *locale.region == "HK" || *locale.region == "MO");
  return traditional_region ? NativeLang::TraditionalChinese : NativeLang::SimplifiedChinese;
}

NativeLang native_lang(const LocaleService* service) {
  return from_locale(service ? service->current_locale() : detect());
}

}  // namespace kelvo::locale
