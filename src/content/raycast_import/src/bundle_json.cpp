#include "kelvo/base/json.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {
namespace {

const char* source_name(SourceFormat source) {
  switch (source) {
    case SourceFormat::RayconfigX:
      return "rayconfigX";
    case SourceFormat::RayconfigClassic:
      return "rayconfigClassic";
    case SourceFormat::SnippetsJson:
      return "snippetsJson";
    case SourceFormat::QuicklinksJson:
      return "quicklinksJson";
  }
  return "rayconfigX";
}

void put(kelvo::Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

kelvo::Json target_json(const ShortcutTarget& target) {
  kelvo::Json out = kelvo::Json::object();
  if (target.kind == ShortcutTarget::Kind::Portal) {
    out["kind"] = "portal";
    out["raycastQuicklinkId"] = target.raycast_quicklink_id;
    return out;
  }
  out["kind"] = "app";
  out["path"] = target.path;
  put(out, "objectId", target.object_id);
  put(out, "itemName", target.item_name);
  put(out, "itemIcon", target.item_icon);
  return out;
}

}  // namespace

kelvo::Json to_json(const ImportBundle& bundle) {
  kelvo::Json snippets = kelvo::Json::array();
  for (const ImportSnippet& s : bundle.snippets) {
    kelvo::Json out = kelvo::Json::object();
    out["name"] = s.name;
    put(out, "keyword", s.keyword);
    out["expansion"] = s.expansion;
    out["pinned"] = s.pinned;
    if (s.created_at) out["createdAt"] = *s.created_at;
    snippets.push_back(std::move(out));
  }
  kelvo::Json portals = kelvo::Json::array();
  for (const ImportPortal& p : bundle.portals) {
    kelvo::Json out = kelvo::Json::object();
    put(out, "raycastId", p.raycast_id);
    out["name"] = p.name;
    out["url"] = p.url;
    out["icon"] = p.icon;
    portals.push_back(std::move(out));
  }
  kelvo::Json shortcuts = kelvo::Json::array();
  for (const ImportShortcut& s : bundle.shortcuts)
    shortcuts.push_back({{"target", target_json(s.target)}, {"shortcut", s.shortcut}});
  kelvo::Json aliases = kelvo::Json::array();
  for (const ImportAlias& a : bundle.aliases)
    aliases.push_back({{"target", target_json(a.target)}, {"alias", a.alias}});
  kelvo::Json out = kelvo::Json::object();
  out["source"] = source_name(bundle.source);
  out["snippets"] = std::move(snippets);
  out["portals"] = std::move(portals);
  out["shortcuts"] = std::move(shortcuts);
  out["aliases"] = std::move(aliases);
  out["skipped"] = {{"hotkeys", bundle.skipped.hotkeys}, {"aliases", bundle.skipped.aliases}};
  return out;
}

kelvo::Json to_json(const ParseOutcome& outcome) {
  kelvo::Json out = kelvo::Json::object();
  switch (outcome.status) {
    case ParseOutcome::Status::Ok:
      out["status"] = "ok";
      out["bundle"] = to_json(outcome.bundle);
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
