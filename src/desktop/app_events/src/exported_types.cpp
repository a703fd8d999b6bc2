#include "exported_types.h"

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::app_events {

namespace {

constexpr const char* kKindDoc = "Discriminant used on the wire (kebab-case) and as registry keys.";

}  // namespace

void register_exported_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "AppEventKind",
                 .doc = kKindDoc,
                 .variants = {{"\"launched\""}, {"\"terminated\""}, {"\"frontmost-changed\""}}});
  catalogue.add(
      {.name = "AppEvent",
       .doc = "An application launched, terminated or came to the front. The key \"type\" is the "
              "kebab-case discriminant and the remaining fields are camelCase; optional fields "
              "are left out when they have no value.",
       .variants = {
           {"{ type: \"launched\"; pid: number; bundleId?: string; name: string; path?: string }",
            "`path` is the application's desktop entry."},
           {"{ type: \"terminated\"; pid: number; bundleId?: string; name: string }", ""},
           {"{ type: \"frontmost-changed\"; pid: number; bundleId?: string; name: string }", ""},
       }});
  catalogue.add(
      {.name = "IndexEventKind",
       .doc = kKindDoc,
       .variants = {{"\"applications-changed\"",
                     "The set of indexed applications changed (added, removed, or both)."}}});
  catalogue.add(
      {.name = "IndexEvent",
       .doc = "The fields mirror the shape of the application-index sync result, so that existing "
              "front-end code can consume either without adapter logic.",
       .variants = {{"{ type: \"applications-changed\"; added: number; removed: number; total: "
                     "number }",
                     ""}}});
}

}  // namespace kelvo::app_events
