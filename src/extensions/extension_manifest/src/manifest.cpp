#include "kelvo/extension_manifest/manifest.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/extension_manifest/manifest_tool_reader.h"
#include "record_fields.h"

namespace kelvo::extension_manifest {

namespace detail {

kelvo::Json read_permission_args(Cursor& cursor, const fields::Options&) {
  if (cursor.peek() != '{') cursor.fail_type("a map");
  return cursor.read_value();
}

std::vector<ManifestTool> read_tools(Cursor& cursor, const fields::Options& options) {
  auto tool_options = options;
  tool_options.struct_arrays = true;
  std::vector<ManifestTool> tools;
  fields::read_at(cursor, tool_options, tools);
  return tools;
}

}  // namespace detail

Expected<ExtensionManifest, ReadError> parse_manifest(std::string_view text) {
  return detail::read_document(text, true, detail::read_fields<ExtensionManifest>);
}

KELVO_FIELDS_TO_JSON(LifecycleSpec);
KELVO_FIELDS_TO_JSON(BackgroundSpec);
KELVO_FIELDS_TO_JSON(OnboardingDecl);
KELVO_FIELDS_TO_JSON(ManifestTool);

Expected<ManifestTool, std::string> read_manifest_tool(const kelvo::Json& in) {
  auto options = detail::kRecordOptions;
  options.struct_arrays = true;
  auto read = fields::read_parsed<ManifestTool>(in, options);
  if (!read) return Unexpected(read.error().text());
  return std::move(*read);
}

// By hand: the loader's "resolvedIcon" is never read from a manifest, so no description has it.
void to_json(kelvo::Json& out, const ExtensionManifest& manifest) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = manifest.id;
  out["name"] = manifest.name;
  out["version"] = manifest.version;
  out["description"] = manifest.description;
  out["author"] = or_null(manifest.author);
  out["lifecycle"] = or_null(manifest.lifecycle);
  out["type"] = or_null(manifest.type);
  out["category"] = or_null(manifest.category);
  out["background"] = or_null(manifest.background);
  out["searchable"] = or_null(manifest.searchable);
  out["icon"] = or_null(manifest.icon);
  if (manifest.resolved_icon) out["resolvedIcon"] = *manifest.resolved_icon;
  out["commands"] = manifest.commands;
  out["permissions"] = or_null(manifest.permissions);
  out["permissionArgs"] =
      manifest.permission_args ? kelvo::Json(*manifest.permission_args) : kelvo::Json(nullptr);
  out["minAppVersion"] = or_null(manifest.min_app_version);
  out["kelvoSdk"] = or_null(manifest.kelvo_sdk);
  out["platforms"] = or_null(manifest.platforms);
  out["preferences"] = or_null(manifest.preferences);
  out["actions"] = or_null(manifest.actions);
  out["onboarding"] = or_null(manifest.onboarding);
  out["tools"] = or_null(manifest.tools);
  out["runtimes"] = or_null(manifest.runtimes);
  out["walkthrough"] = or_null(manifest.walkthrough);
  out["webSearchEngines"] = or_null(manifest.web_search_engines);
  out["webReaders"] = or_null(manifest.web_readers);
  out["aiProviders"] = or_null(manifest.ai_providers);
  out["fileSearchProviders"] = or_null(manifest.file_search_providers);
}

}  // namespace kelvo::extension_manifest
