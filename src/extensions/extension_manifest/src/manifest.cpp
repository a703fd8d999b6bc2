#include "kelvo/extension_manifest/manifest.h"

#include <array>
#include <limits>

#include "record_readers.h"

namespace kelvo::extension_manifest {

namespace {

using detail::Cursor;
using detail::optional_list;
using detail::read_list;
using detail::read_optional;

constexpr std::array<std::string_view, 27> kManifestKeys = {
    "id",          "name",           "version",
    "description", "author",         "lifecycle",
    "type",        "category",       "background",
    "searchable",  "icon",           "commands",
    "permissions", "permissionArgs", "minAppVersion",
    "kelvoSdk",    "platforms",      "preferences",
    "actions",     "onboarding",     "tools",
    "runtimes",    "walkthrough",    "webSearchEngines",
    "webReaders",  "aiProviders",    "fileSearchProviders"};
constexpr std::array<std::string_view, 2> kLifecycleKeys = {"disableable", "background"};
constexpr std::array<std::string_view, 1> kBackgroundKeys = {"main"};
constexpr std::array<std::string_view, 1> kOnboardingKeys = {"command"};
constexpr std::array<std::string_view, 4> kToolKeys = {"id", "name", "description", "parameters"};
constexpr std::array<std::string_view, 8> kTaskKeys = {"id",   "title", "summary", "body",
                                                       "icon", "image", "order",   "completion"};

LifecycleSpec read_lifecycle(Cursor& cursor) {
  LifecycleSpec out;
  detail::read_record(cursor, {"struct LifecycleSpec", kLifecycleKeys, true, {}},
                      [&](std::size_t key) {
                        auto& flag = key == 0 ? out.disableable : out.background;
                        read_optional(cursor, flag, [&] { return cursor.read_bool(); });
                      });
  return out;
}

BackgroundSpec read_background(Cursor& cursor) {
  BackgroundSpec out;
  detail::read_record(cursor, {"struct BackgroundSpec", kBackgroundKeys, true, {0}},
                      [&](std::size_t) { out.main = cursor.read_string(); });
  return out;
}

OnboardingDecl read_onboarding(Cursor& cursor) {
  OnboardingDecl out;
  detail::read_record(cursor, {"struct OnboardingDecl", kOnboardingKeys, false, {0}},
                      [&](std::size_t) { out.command = cursor.read_string(); });
  return out;
}

ManifestTool read_tool(Cursor& cursor) {
  ManifestTool out;
  detail::read_record(cursor, {"struct ManifestTool", kToolKeys, false, {0, 1, 2, 3}},
                      [&](std::size_t key) {
                        switch (key) {
                          case 0:
                            out.id = cursor.read_string();
                            break;
                          case 1:
                            out.name = cursor.read_string();
                            break;
                          case 2:
                            out.description = cursor.read_string();
                            break;
                          case 3:
                            out.parameters = cursor.read_value();
                            break;
                        }
                      });
  return out;
}

WalkthroughTaskDecl read_task(Cursor& cursor) {
  WalkthroughTaskDecl out;
  auto text = [&](std::optional<std::string>& field) {
    read_optional(cursor, field, [&] { return cursor.read_string(); });
  };
  detail::read_record(cursor, {"struct WalkthroughTaskDecl", kTaskKeys, true, {0, 1, 7}},
                      [&](std::size_t key) {
                        switch (key) {
                          case 0:
                            out.id = cursor.read_string();
                            break;
                          case 1:
                            out.title = cursor.read_string();
                            break;
                          case 2:
                            text(out.summary);
                            break;
                          case 3:
                            text(out.body);
                            break;
                          case 4:
                            text(out.icon);
                            break;
                          case 5:
                            text(out.image);
                            break;
                          case 6:
                            read_optional(cursor, out.order, [&] {
                              return static_cast<std::int32_t>(
                                  cursor.read_i64(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max(), "i32"));
                            });
                            break;
                          case 7:
                            if (cursor.peek() != '{') cursor.fail_type("internally tagged enum");
                            out.completion = cursor.read_value();
                            break;
                        }
                      });
  return out;
}

ExtensionManifest read_manifest_record(Cursor& cursor) {
  ExtensionManifest out;
  auto text = [&](std::optional<std::string>& field) {
    read_optional(cursor, field, [&] { return cursor.read_string(); });
  };
  auto texts = [&](std::optional<std::vector<std::string>>& field) {
    read_optional(cursor, field, [&] { return detail::read_texts(cursor); });
  };
  detail::read_record(
      cursor, {"struct ExtensionManifest", kManifestKeys, true, {0, 1, 2}}, [&](std::size_t key) {
        switch (key) {
          case 0:
            out.id = cursor.read_string();
            break;
          case 1:
            out.name = cursor.read_string();
            break;
          case 2:
            out.version = cursor.read_string();
            break;
          case 3:
            out.description = cursor.read_string();
            break;
          case 4:
            text(out.author);
            break;
          case 5:
            read_optional(cursor, out.lifecycle, [&] { return read_lifecycle(cursor); });
            break;
          case 6:
            text(out.type);
            break;
          case 7:
            text(out.category);
            break;
          case 8:
            read_optional(cursor, out.background, [&] { return read_background(cursor); });
            break;
          case 9:
            read_optional(cursor, out.searchable, [&] { return cursor.read_bool(); });
            break;
          case 10:
            read_optional(cursor, out.icon, [&] { return detail::read_icon(cursor); });
            break;
          case 11:
            out.commands = read_list(cursor, [&] { return detail::read_command(cursor); });
            break;
          case 12:
            texts(out.permissions);
            break;
          case 13:
            read_optional(cursor, out.permission_args, [&] {
              if (cursor.peek() != '{') cursor.fail_type("a map");
              return cursor.read_value();
            });
            break;
          case 14:
            text(out.min_app_version);
            break;
          case 15:
            text(out.kelvo_sdk);
            break;
          case 16:
            texts(out.platforms);
            break;
          case 17:
            optional_list(cursor, out.preferences, [&] { return detail::read_preference(cursor); });
            break;
          case 18:
            optional_list(cursor, out.actions, [&] { return detail::read_action(cursor); });
            break;
          case 19:
            read_optional(cursor, out.onboarding, [&] { return read_onboarding(cursor); });
            break;
          case 20:
            optional_list(cursor, out.tools, [&] { return read_tool(cursor); });
            break;
          case 21:
            texts(out.runtimes);
            break;
          case 22:
            optional_list(cursor, out.walkthrough, [&] { return read_task(cursor); });
            break;
          case 23:
            optional_list(cursor, out.web_search_engines, [&] {
              return detail::read_web_provider(cursor, "struct ManifestWebSearchEngine");
            });
            break;
          case 24:
            optional_list(cursor, out.web_readers, [&] {
              return detail::read_web_provider(cursor, "struct ManifestWebReader");
            });
            break;
          case 25:
            optional_list(cursor, out.ai_providers,
                          [&] { return detail::read_ai_provider(cursor); });
            break;
          case 26:
            optional_list(cursor, out.file_search_providers,
                          [&] { return detail::read_file_search_provider(cursor); });
            break;
        }
      });
  return out;
}

}  // namespace

Expected<ExtensionManifest, ReadError> parse_manifest(std::string_view text) {
  return detail::read_document(text, true, read_manifest_record);
}

void to_json(kelvo::Json& out, const LifecycleSpec& lifecycle) {
  out = {{"disableable", detail::or_null(lifecycle.disableable)},
         {"background", detail::or_null(lifecycle.background)}};
}

void to_json(kelvo::Json& out, const BackgroundSpec& background) {
  out = {{"main", background.main}};
}

void to_json(kelvo::Json& out, const OnboardingDecl& onboarding) {
  out = {{"command", onboarding.command}};
}

void to_json(kelvo::Json& out, const ManifestTool& tool) {
  out = kelvo::Json::object();
  out["id"] = tool.id;
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["parameters"] = kelvo::Json(tool.parameters);
}

void to_json(kelvo::Json& out, const WalkthroughTaskDecl& task) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = task.id;
  out["title"] = task.title;
  out["summary"] = or_null(task.summary);
  out["body"] = or_null(task.body);
  out["icon"] = or_null(task.icon);
  out["image"] = or_null(task.image);
  out["order"] = or_null(task.order);
  out["completion"] = kelvo::Json(task.completion);
}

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
