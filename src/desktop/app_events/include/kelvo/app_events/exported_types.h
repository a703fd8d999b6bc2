#pragma once
// Declares AppEvent, AppEventKind, IndexEvent and IndexEventKind to the
// catalogue of exported wire types; once at process start.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::app_events {

void register_exported_types(exported_types::TypeCatalogue& catalogue);
// Into the process's catalogue.
void register_exported_types();

}  // namespace kelvo::app_events
