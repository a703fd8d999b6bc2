#pragma once

namespace kelvo::ipc {
class Router;
}

namespace kelvo::commands {

// "classify_items" and "rank_items": tiers and id ranking for the front end's own rows.
void register_search_commands(kelvo::ipc::Router& router);

}  // namespace kelvo::commands
