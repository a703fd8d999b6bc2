/*
 * Holds the table of commands that need more than arguments derived from their schema, and hands
 * it out as a read-only view. A row names a command and how it is handled. Where needed it adds
 * arguments as JSON text, the reply's keys in their order, and further calls that set up what the
 * reply is to show, such as show_hud for get_hud_state. The table is plain data: nothing here
 * parses the JSON or makes a call.
 */
#include "rows.h"

namespace kelvo::contract {

namespace {

// The parts of a row go by position. A row that lists reply keys but needs no arguments therefore
// writes "{}" in between, as environment_get_paths does; a row with neither, such as sync_reset,
// stops after the handling.
constexpr auto Call = Handling::Call;
// For commands whose accepted call would reach past the test: ending kelvo, opening things on the
// desktop, touching other processes or applications, or asking the account service. These rows
// carry no arguments, so a command moved from here to Call may need some that are harmless.
constexpr auto RefusalsOnly = Handling::RefusalsOnly;

// Arguments of the runs_start row. The runs_get row starts a run of its own under the id
// "contract-run-read", so it does not depend on this one having been started.
constexpr std::string_view kRun =
    R"({"id":"contract-run","kind":"custom","label":"contract","cancellable":true})";
// Shared by runs_start and runs_get, which both answer with a run; a key added to runs or moved
// within them is changed once, here. It has to stay above kRows: objects of one file are
// initialised from top to bottom, and the table reads this list while it is being built.
const std::vector<std::string_view> kRunKeys = {
    "id",      "kind",        "label",        "status",    "extensionId", "startedAt",
    "endedAt", "cancellable", "errorMessage", "subjectId", "quietSuccess"};

// Line breaks inside the raw strings become part of the JSON. That is harmless between its tokens,
// but a break inside a quoted value would make the text invalid. Rows with further calls rely on
// matching values: shell_list asks for the extension that shell_spawn names, and the program
// spawned is the one shell_grant_trust lists before it. The spawned sleep lasts 30 seconds, so
// that there is a running process to list, and the HUD is asked for with 60000 ms, a full minute.
// "$HOME" is plain text in this table, and URLs point at the loopback address.
const std::vector<Row> kRows = {
    // Ending or restarting kelvo: quit_app ends the test.
    {"quit_app", RefusalsOnly},
    {"factory_reset", RefusalsOnly},
    // Handing things to the desktop's opener, file manager, terminal or settings.
    {"open_accessibility_preferences", RefusalsOnly},
    {"open_application_path", RefusalsOnly},
    {"open_in_terminal", RefusalsOnly},
    {"open_settings_pane", RefusalsOnly},
    {"opener_open_path", RefusalsOnly},
    {"opener_open_url", RefusalsOnly},
    {"opener_reveal", RefusalsOnly},
    {"plugin:opener|open_path", RefusalsOnly},
    {"plugin:opener|open_url", RefusalsOnly},
    {"plugin:opener|reveal_item_in_dir", RefusalsOnly},
    {"plugin:shell|open", RefusalsOnly},
    {"reveal_application", RefusalsOnly},
    {"show_in_file_manager", RefusalsOnly},
    // Other users' processes and the machine's own applications.
    {"process_kill", RefusalsOnly},
    {"run_application_as_admin", RefusalsOnly},
    {"uninstall_application", RefusalsOnly},

    {"bridge_poll", Handling::Once},

    // Real paths in the throw-away home.
    {"trash_path", Call, R"({"pathStr":"$HOME/contract.txt"})"},
    {"quick_look_path", Call, R"({"pathStr":"$HOME/contract-dir"})"},
    {"plugin:clipboard-x|write_files", Call, R"({"files":["$HOME/contract-dir"]})"},

    // Values whose shape the command reads itself.
    {"clipboard_apply_synced", Call, R"({"item":{"id":"contract-synced","type":"text",
       "content":"synced","createdAt":1,"favorite":false}})"},
    {"clipboard_record_capture", Call, R"({"item":{"id":"contract-captured","type":"text",
       "content":"captured","createdAt":1,"favorite":false}})"},
    {"clipboard_list_older", Call, R"({"cursor":[1.0,"contract"],"limit":5})"},
    {"dispatch_to_extension", Call, R"({"extensionId":"contract.ext","role":"worker",
       "message":{"kind":"command","payload":{},"source":"search"}})"},
    {"extension_preferences_import_all", Call, R"({"payload":{"rows":[]},"strategy":"merge"})"},
    {"file_index_set_config", Call, R"({"config":{"enabled":true,"includeRoots":["$HOME"],
       "excludePatterns":[],"indexHidden":false}})"},
    {"iframe_mount_timeout_reported", Call, R"({"role":"worker"})"},
    {"iframe_ready_ack", Call, R"({"role":"worker"})"},
    {"iframe_unmount_ack", Call, R"({"role":"worker"})"},
    {"state_subscribe", Call, R"({"role":"view"})"},
    {"index_item", Call, R"({"item":{"category":"command","id":"contract-cmd","name":"Contract",
       "extension":"e","trigger":"t","type":"view"}})"},
    {"note_upsert", Call, R"({"note":{"id":"contract-note","title":"Contract","body":"b",
       "createdAt":1,"updatedAt":2}})"},
    {"snippet_upsert", Call, R"({"snippet":{"id":"contract-snippet","expansion":"e","name":"n",
       "createdAt":1}})"},
    {"process_list", Call, R"({"sortBy":"cpu"})"},
    {"resolve_command_arguments", Call, R"({"request":{"args":[]}})"},
    {"runs_upsert_bucket", Call, R"({"bucket":[],"kind":"failure","cap":5,"run":{"id":"a",
       "kind":"agent","label":"l","status":"failed","startedAt":1,"cancellable":false}})"},
    {"update_command_metadata", Call, R"({"input":{"commandObjectId":"contract","subtitle":"s"}})"},
    {"update_extension", Call, R"({"update":{"extensionId":"contract.ext","name":"c","slug":"c",
       "currentVersion":"1.0.0","latestVersion":"1.1.0","downloadUrl":"https://127.0.0.1:9/c.zip",
       "checksum":"00"}})"},
    {"plugin:clipboard-x|write_image", Call, R"({"path":"$HOME/contract.txt"})"},
    {"set_launcher_placement", Call, R"({"placement":{"monitor":"primary",
       "anchor":{"kind":"topWeighted","bias":0.2}}})"},
    {"ai_save_credential", Call,
     R"({"target":{"type":"provider","id":"contract"},"secret":"contract-key"})"},
    {"ai_delete_credential", Call, R"({"target":{"type":"webSearch","engine":"brave"}})"},

    // Replies whose keys keep their order.
    {"environment_get_paths", Call, "{}", {"home", "appData", "localAppData", "config"}},
    {"get_hud_state",
     Call,
     "{}",
     {"title", "spinning", "revealGen"},
     {{"show_hud", R"({"title":"Contract","durationMs":60000,"spinning":false})"}}},
    {"get_launcher_placement", Call, "{}", {"monitor", "anchor", "snapEnabled"}},
    {"get_system_locale", Call, "{}", {"language", "script", "region", "variant", "raw"}},
    {"scripts_rescan", Call, "{}", {"scripts", "issues"}},
    {"clipboard_privacy_classify", Call, "{}", {"skip", "reason"}},
    {"register_extension_permissions",
     Call,
     R"({"extensionId":"contract.ext","permissions":[]})",
     {"registered", "needsConsent"}},
    {"check_extension_permission",
     Call,
     R"({"extensionId":"contract.ext"})",
     {"allowed", "reason"}},
    {"ai_get_credential_status", Call, "{}", {"providers", "webSearch", "webReader"}},
    // The command-line mode answers a built-in list; should a variation leave HTTP mode,
    // the configured base refuses at once.
    {"ai_list_models",
     Call,
     R"({"providerId":"contract","config":{"enabled":true,"providerType":"anthropic",
       "connectionMode":"cli","baseUrl":"http://127.0.0.1:9"}})",
     {"id", "label", "reasoningEfforts"}},
    {"runs_start", Call, kRun, kRunKeys},
    {"runs_get",
     Call,
     R"({"id":"contract-run-read"})",
     kRunKeys,
     {{"runs_start",
       R"({"id":"contract-run-read","kind":"custom","label":"read","cancellable":false})"}}},
    // The runtime "contract" is installed before kelvo starts; "contract-missing" is not.
    {"download_runtime", Call, R"({"name":"contract","consumer":"contract:row"})"},
    {"ensure_runtime", Call, R"({"name":"contract-missing"})", {"status", "size_bytes"}},
    {"get_runtime_consumers", Call, R"({"name":"contract"})"},
    {"get_runtime_download_sizes",
     Call,
     R"({"names":["contract-missing"]})",
     {"name", "sizeBytes"}},
    {"list_runtimes", Call, "{}", {"name", "version", "path", "sizeBytes"}},
    {"remove_runtime", Call, R"({"name":"contract"})"},
    {"resolve_runtime", Call, R"({"name":"contract"})"},
    {"shell_list",
     Call,
     R"({"extensionId":"kelvo"})",
     {"spawnId", "program", "args", "pid", "startedAt"},
     {{"shell_grant_trust", R"({"extensionId":"kelvo","binaryPath":"/usr/bin/sleep"})"},
      {"shell_spawn",
       R"({"extensionId":"kelvo","spawnId":"contract-listed","program":"/usr/bin/sleep","args":["30"]})"}}},
    // The account service lies outside the machine: only refusals reach these.
    {"auth_initiate", RefusalsOnly},
    {"auth_poll", RefusalsOnly},
    {"auth_logout", RefusalsOnly},
    {"sync_run", RefusalsOnly},
    {"auth_get_state", Call, "{}", {"isLoggedIn", "user"}},
    {"auth_load_cached", Call},
    {"sync_get_status",
     Call,
     "{}",
     {"cursor", "deviceId", "lastFullSyncAtIso", "dirtyCount", "pendingTombstoneCount"}},
    {"sync_mark_tombstone", Call, R"({"itemId":"contract-item","categoryId":"clipboard"})"},
    {"sync_reset", Call},
};

}  // namespace

// The view refers to kRows itself, which is constant and lives as long as the program, so callers
// may keep it. It must not be called while another file's globals are being initialised, since the
// table may not have been built by then.
std::span<const Row> rows() { return kRows; }

}  // namespace kelvo::contract
