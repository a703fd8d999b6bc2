#pragma once
// Declares AppEvent, AppEventKind, IndexEvent and IndexEventKind to the
// catalogue of exported wire types; the area's install does it.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::app_events {

void register_exported_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::app_events
