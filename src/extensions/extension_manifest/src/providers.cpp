#include "record_fields.h"

namespace kelvo::extension_manifest {

namespace {

// Both lists hold one type, which each names its own way in a type message.
std::vector<ManifestWebProvider> read_web_providers(detail::Cursor& cursor,
                                                    const fields::Options& options,
                                                    std::string_view record_name) {
  std::vector<ManifestWebProvider> out;
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  cursor.each_element([&] {
    if (cursor.peek() != '{') cursor.fail_type(record_name);
    fields::read_at(cursor, options, out.emplace_back());
  });
  return out;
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

}  // namespace

namespace detail {

std::vector<ManifestWebProvider> read_web_search_engines(Cursor& cursor,
                                                         const fields::Options& options) {
  return read_web_providers(cursor, options, "struct ManifestWebSearchEngine");
}

std::vector<ManifestWebProvider> read_web_readers(Cursor& cursor, const fields::Options& options) {
  return read_web_providers(cursor, options, "struct ManifestWebReader");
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
