#include "exported_types.h"

#include "kelvo/app_events/app_event.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/index_events/index_events.h"

namespace kelvo::app_events {

namespace {

constexpr const char* kKindDoc = "Discriminant used on the wire (kebab-case) and as registry keys.";

}  // namespace

void register_exported_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add<AppEventKind>(kKindDoc);
  // The events are unions tagged by "type", which no description states.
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
  catalogue.add<index_events::IndexEventKind>(kKindDoc);
  catalogue.add(
      {.name = "IndexEvent",
       .doc = "The fields mirror the shape of the application-index sync result, so that existing "
              "front-end code can consume either without adapter logic.",
       .variants = {{"{ type: \"applications-changed\"; added: number; removed: number; total: "
                     "number }",
                     ""}}});
}

}  // namespace kelvo::app_events
