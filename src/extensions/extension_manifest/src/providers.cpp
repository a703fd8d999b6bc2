#include <array>

#include "record_readers.h"

namespace kelvo::extension_manifest {

namespace {

using detail::Cursor;
using detail::read_optional;

constexpr std::array<std::string_view, 11> kWebKeys = {"id",
                                                       "name",
                                                       "description",
                                                       "homepage",
                                                       "requiresApiKey",
                                                       "apiKeyOptional",
                                                       "apiKeyPlaceholder",
                                                       "apiKeyHelpUrl",
                                                       "requiresBaseUrl",
                                                       "baseUrlPlaceholder",
                                                       "icon"};
constexpr std::array<std::string_view, 11> kAiKeys = {"id",
                                                      "name",
                                                      "description",
                                                      "homepage",
                                                      "requiresApiKey",
                                                      "apiKeyOptional",
                                                      "apiKeyPlaceholder",
                                                      "apiKeyHelpUrl",
                                                      "requiresBaseUrl",
                                                      "baseUrlPlaceholder",
                                                      "models"};
constexpr std::array<std::string_view, 4> kModelKeys = {"id", "name", "contextWindow",
                                                        "reasoningEfforts"};
constexpr std::array<std::string_view, 6> kFileSearchKeys = {
    "id", "name", "description", "icon", "requiresAuth", "defaultEnabled"};

void text(Cursor& cursor, std::optional<std::string>& out) {
  read_optional(cursor, out, [&] { return cursor.read_string(); });
}
void flag(Cursor& cursor, std::optional<bool>& out) {
  read_optional(cursor, out, [&] { return cursor.read_bool(); });
}

// The first ten keys, which web providers and AI providers share.
template <class Provider>
void read_shared_key(Cursor& cursor, Provider& out, std::size_t key) {
  switch (key) {
    case 0:
      out.id = cursor.read_string();
      break;
    case 1:
      out.name = cursor.read_string();
      break;
    case 2:
      text(cursor, out.description);
      break;
    case 3:
      text(cursor, out.homepage);
      break;
    case 4:
      flag(cursor, out.requires_api_key);
      break;
    case 5:
      flag(cursor, out.api_key_optional);
      break;
    case 6:
      text(cursor, out.api_key_placeholder);
      break;
    case 7:
      text(cursor, out.api_key_help_url);
      break;
    case 8:
      flag(cursor, out.requires_base_url);
      break;
    case 9:
      text(cursor, out.base_url_placeholder);
      break;
  }
}

template <class Provider>
void write_shared_keys(kelvo::Json& out, const Provider& provider) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = provider.id;
  out["name"] = provider.name;
  out["description"] = or_null(provider.description);
  out["homepage"] = or_null(provider.homepage);
  out["requiresApiKey"] = or_null(provider.requires_api_key);
  out["apiKeyOptional"] = or_null(provider.api_key_optional);
  out["apiKeyPlaceholder"] = or_null(provider.api_key_placeholder);
  out["apiKeyHelpUrl"] = or_null(provider.api_key_help_url);
  out["requiresBaseUrl"] = or_null(provider.requires_base_url);
  out["baseUrlPlaceholder"] = or_null(provider.base_url_placeholder);
}

ManifestAiModel read_model(Cursor& cursor) {
  ManifestAiModel out;
  detail::read_record(
      cursor, {"struct ManifestAiModel", kModelKeys, false, {0, 1}}, [&](std::size_t key) {
        switch (key) {
          case 0:
            out.id = cursor.read_string();
            break;
          case 1:
            out.name = cursor.read_string();
            break;
          case 2:
            read_optional(cursor, out.context_window, [&] {
              return static_cast<std::uint32_t>(cursor.read_i64(0, 4294967295, "u32"));
            });
            break;
          case 3:
            read_optional(cursor, out.reasoning_efforts,
                          [&] { return detail::read_texts(cursor); });
            break;
        }
      });
  return out;
}

}  // namespace

namespace detail {

ManifestWebProvider read_web_provider(Cursor& cursor, std::string_view record_name) {
  ManifestWebProvider out;
  read_record(cursor, {record_name, kWebKeys, false, {0, 1}}, [&](std::size_t key) {
    if (key == 10) {
      text(cursor, out.icon);
    } else {
      read_shared_key(cursor, out, key);
    }
  });
  return out;
}

ManifestAiProvider read_ai_provider(Cursor& cursor) {
  ManifestAiProvider out;
  read_record(cursor, {"struct ManifestAiProvider", kAiKeys, false, {0, 1}}, [&](std::size_t key) {
    if (key == 10) {
      read_optional(cursor, out.models,
                    [&] { return read_list(cursor, [&] { return read_model(cursor); }); });
    } else {
      read_shared_key(cursor, out, key);
    }
  });
  return out;
}

ManifestFileSearchProvider read_file_search_provider(Cursor& cursor) {
  ManifestFileSearchProvider out;
  read_record(cursor, {"struct ManifestFileSearchProvider", kFileSearchKeys, false, {0, 1}},
              [&](std::size_t key) {
                switch (key) {
                  case 0:
                    out.id = cursor.read_string();
                    break;
                  case 1:
                    out.name = cursor.read_string();
                    break;
                  case 2:
                    text(cursor, out.description);
                    break;
                  case 3:
                    text(cursor, out.icon);
                    break;
                  case 4:
                    flag(cursor, out.requires_auth);
                    break;
                  case 5:
                    flag(cursor, out.default_enabled);
                    break;
                }
              });
  return out;
}

}  // namespace detail

void to_json(kelvo::Json& out, const ManifestWebProvider& provider) {
  write_shared_keys(out, provider);
  out["icon"] = detail::or_null(provider.icon);
}

void to_json(kelvo::Json& out, const ManifestAiModel& model) {
  out = kelvo::Json::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["contextWindow"] = detail::or_null(model.context_window);
  out["reasoningEfforts"] = detail::or_null(model.reasoning_efforts);
}

void to_json(kelvo::Json& out, const ManifestAiProvider& provider) {
  write_shared_keys(out, provider);
  out["models"] = detail::or_null(provider.models);
}

void to_json(kelvo::Json& out, const ManifestFileSearchProvider& provider) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = provider.id;
  out["name"] = provider.name;
  out["description"] = or_null(provider.description);
  out["icon"] = or_null(provider.icon);
  out["requiresAuth"] = or_null(provider.requires_auth);
  out["defaultEnabled"] = or_null(provider.default_enabled);
}

}  // namespace kelvo::extension_manifest
