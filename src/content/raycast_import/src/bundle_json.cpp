/*
 * Turns the outcome of an import into JSON. The field lists cover records with a fixed set of
 * keys, while the two hand-written functions cover shapes whose keys depend on a kind or a status.
 * The outcome's writer is the outermost step and assigns the bundle, which in turn holds the
 * targets written here.
 */
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {

inline constexpr std::string_view kSourceNames[] = {"rayconfigX", "rayconfigClassic",
                                                    "snippetsJson", "quicklinksJson"};
KELVO_ENUM_NAMES(SourceFormat, kSourceNames);

namespace {

// An absent value leaves its key out instead of writing null.
void put(kelvo::Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

// Kept by hand: a tagged union whose "kind" and keys follow its kind.
void to_json(kelvo::Json& out, const ShortcutTarget& target) {
  out = kelvo::Json::object();
  // A portal carries only its quicklink id; the early return keeps path and the optional app keys
  // out of it.
  if (target.kind == ShortcutTarget::Kind::Portal) {
    out["kind"] = "portal";
    out["raycastQuicklinkId"] = target.raycast_quicklink_id;
    return;
  }
  out["kind"] = "app";
  out["path"] = target.path;
  put(out, "objectId", target.object_id);
  put(out, "itemName", target.item_name);
  put(out, "itemIcon", target.item_icon);
}

KELVO_FIELDS(ImportSnippet, name, keyword, expansion, pinned, created_at);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ImportSnippet, keyword);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ImportSnippet, created_at);
KELVO_FIELDS(ImportPortal, raycast_id, name, url, icon);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ImportPortal, raycast_id);
KELVO_FIELDS(ImportShortcut, target, shortcut);
KELVO_FIELDS(ImportAlias, target, alias);
KELVO_FIELDS(SkippedCounts, hotkeys, aliases);
KELVO_FIELDS(ImportBundle, source, snippets, portals, shortcuts, aliases, skipped);
KELVO_FIELDS_TO_JSON(ImportBundle);

// Kept by hand: the bundle is written only with the "ok" status.
kelvo::Json to_json(const ParseOutcome& outcome) {
  kelvo::Json out = kelvo::Json::object();
  // A status with no case here would come out as an empty object, so a new one needs its own case.
  switch (outcome.status) {
    case ParseOutcome::Status::Ok:
      out["status"] = "ok";
      out["bundle"] = outcome.bundle;
      break;
    case ParseOutcome::Status::PasswordRequired:
      out["status"] = "passwordRequired";
      break;
    case ParseOutcome::Status::WrongPassword:
      out["status"] = "wrongPassword";
      break;
  }
  return out;
}

}  // namespace kelvo::raycast_import
