/*
 * Keeps the expected list of IPC command names with the mode of each, and compares a set of
 * registered commands against it. Two constant arrays, one for built commands and one for commands
 * still to come, are joined at compile time into a single table with the built ones first, and the
 * split between them is recovered later from the length of the first. Lookups by name go through a
 * hash index built from that table on first use. The comparison walks the registered commands and
 * then the table, so that it finds extra names, wrong modes and absent names, and it returns one
 * sentence per difference; an empty result means the two agree.
 */
#include "command_table.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_map>

namespace kelvo::testing {

using ipc::Async;
using ipc::CommandMode;
using ipc::CommandSpec;
using ipc::Sync;

namespace {

// Every command an area registers today, grouped by the area that owns it,
// then the host plug-ins' commands a page calls through the access check.
// Commands that show, hide, size or move windows are synchronous so they run on
// the main thread; commands that wait on the database run on the blocking pool,
// so they are asynchronous here (src/README.md lists the few that stay on the
// main thread); "sync_snippets_to_core" is the snippet-table sync of notes and
// snippets.
constexpr std::array kBuilt = std::to_array<CommandSpec>({
    // Application core (4)
    {"get_locale_candidates", Sync},
    {"get_system_locale", Sync},
    {"get_scheduler_snapshot", Sync},
    {"factory_reset", Async},
    // Launcher shell (35)
    {"app_events_subscribe", Sync},
    {"app_events_unsubscribe", Sync},
    {"app_is_running", Sync},
    {"cancel_launcher_resize", Sync},
    {"commit_show", Sync},
    {"confirm_launcher_paint", Sync},
    {"environment_get_paths", Sync},
    {"flush_pending_deeplinks", Sync},
    {"get_hud_state", Sync},
    {"get_launcher_placement", Sync},
    {"get_snap_guide_state", Sync},
    {"hide", Sync},
    {"hide_hud", Sync},
    {"hud_mark_shown", Sync},
    {"is_visible", Sync},
    {"prepare_show", Sync},
    {"quit_app", Sync},
    {"set_dock_icon_visible", Sync},
    {"set_focus_lock", Sync},
    {"set_launcher_height", Sync},
    {"set_launcher_keep_expanded", Sync},
    {"set_launcher_placement", Sync},
    {"set_panel_appearance", Sync},
    {"set_tray_icon_visible", Sync},
    {"set_ui_scale", Sync},
    {"show", Sync},
    {"show_hud", Sync},
    {"simulate_paste", Sync},
    {"window_drag_end", Sync},
    {"window_drag_move", Sync},
    {"window_drag_start", Sync},
    {"bridge_poll", Async},
    {"get_autostart_status", Async},
    {"initialize_autostart_from_settings", Async},
    {"open_settings_pane", Async},
    // Search query and ranking (4)
    {"classify_items", Async},
    {"merged_search", Async},
    {"rank_items", Async},
    {"search_items", Async},
    // Search index and items (11)
    {"batch_index_items", Async},
    {"delete_item", Async},
    {"get_indexed_items", Async},
    {"get_indexed_object_ids", Async},
    {"index_item", Async},
    {"record_item_usage", Async},
    {"reset_search_index", Async},
    {"save_search_index", Async},
    {"set_item_favorite", Async},
    {"sync_command_index", Async},
    {"update_command_metadata", Async},
    // Aliases, query history and usage statistics (16)
    {"find_alias_conflict", Async},
    {"get_usage_anon_id", Async},
    {"get_usage_stats", Async},
    {"list_aliases", Async},
    {"query_history_delete", Async},
    {"query_history_list", Async},
    {"query_history_navigate", Async},
    {"query_history_record", Async},
    {"query_history_reset", Async},
    {"record_active_day", Async},
    {"record_worker_fallback", Async},
    {"reset_usage_anon_id", Async},
    {"send_pending_usage", Async},
    {"send_usage_now", Async},
    {"set_alias", Async},
    {"unset_alias", Async},
    // Applications and icons (17)
    {"application_index_subscribe", Sync},
    {"application_index_unsubscribe", Sync},
    {"get_default_app_scan_paths", Sync},
    {"normalize_scan_path", Sync},
    {"open_application_path", Sync},
    {"reveal_application", Sync},
    {"run_application_as_admin", Sync},
    {"scan_uninstall_targets", Sync},
    {"set_application_scan_paths", Sync},
    {"uninstall_application", Sync},
    {"validate_application_scan_path", Sync},
    {"fetch_remote_icon", Async},
    {"get_file_icon", Async},
    {"get_file_thumbnail", Async},
    {"get_frontmost_application", Async},
    {"list_applications", Async},
    {"sync_application_index", Async},
    // Calculator (3)
    {"calculator_configure", Async},
    {"calculator_evaluate", Async},
    {"calculator_refresh_rates", Async},
    // File index (13)
    {"deep_search", Async},
    {"deep_search_availability", Async},
    {"file_index_rebuild", Async},
    {"file_index_set_config", Async},
    {"file_index_status", Async},
    {"file_metadata", Async},
    {"file_search", Async},
    {"file_search_clear_history", Async},
    {"file_search_list_pinned", Async},
    {"file_search_pin", Async},
    {"file_search_recent", Async},
    {"file_search_record_selection", Async},
    {"file_search_unpin", Async},
    // File access for the front end and extensions (20)
    {"files_exists", Async},
    {"files_glob", Async},
    {"files_glob_entries", Async},
    {"files_icon", Async},
    {"files_query", Async},
    {"files_read_range", Async},
    {"files_read_text", Async},
    {"files_thumbnail", Async},
    {"mkdir_absolute", Async},
    {"open_in_terminal", Async},
    {"opener_open_path", Async},
    {"opener_open_url", Async},
    {"opener_reveal", Async},
    {"quick_look_path", Async},
    {"read_text_file_absolute", Async},
    {"read_text_preview", Async},
    {"show_in_file_manager", Async},
    {"trash_path", Async},
    {"write_binary_file_recursive", Async},
    {"write_text_file_absolute", Async},
    // Extension manifests and registry (16)
    {"filter_compatible_extensions", Sync},
    {"check_path_exists", Async},
    {"discover_extensions", Async},
    {"get_builtin_features_path", Async},
    {"get_dev_extension_paths", Async},
    {"get_dynamic_command_meta", Async},
    {"get_extension", Async},
    {"get_extensions_dir", Async},
    {"get_scheduled_tasks", Async},
    {"get_theme_definition", Async},
    {"list_installed_extensions", Async},
    {"register_dev_extension", Async},
    {"replace_dynamic_commands", Async},
    {"replace_dynamic_commands_builtin", Async},
    {"set_extension_enabled", Async},
    {"uninstall_extension", Async},
    // Extension runtime, data and status-bar items (45)
    {"complete_extension_onboarding", Sync},
    {"dispatch_to_extension", Sync},
    {"ext_kv_clear", Async},
    {"ext_kv_delete", Async},
    {"ext_kv_get", Async},
    {"ext_kv_get_all", Async},
    {"ext_kv_set", Async},
    {"force_remount_worker", Sync},
    {"get_extension_runtime_snapshot", Sync},
    {"iframe_mount_timeout_reported", Sync},
    {"iframe_ready_ack", Sync},
    {"iframe_unmount_ack", Sync},
    {"is_extension_onboarded", Async},
    {"kill_extension", Sync},
    {"reset_extension_onboarding", Async},
    {"resolve_command_arguments", Sync},
    {"restore_workers", Sync},
    {"spawn_headless_extension", Sync},
    {"state_clear", Sync},
    {"state_get", Sync},
    {"state_get_all", Sync},
    {"state_get_subscriptions", Sync},
    {"state_rpc_abort", Sync},
    {"state_rpc_reply", Sync},
    {"state_rpc_request", Sync},
    {"state_set", Sync},
    {"state_subscribe", Sync},
    {"state_unsubscribe", Sync},
    {"tray_register_item", Sync},
    {"tray_remove_all_for_extension", Sync},
    {"tray_unregister_item", Sync},
    {"tray_update_item", Sync},
    {"command_arg_defaults_get", Async},
    {"command_arg_defaults_set", Async},
    {"ext_cache_clear", Async},
    {"ext_cache_delete", Async},
    {"ext_cache_get", Async},
    {"ext_cache_set", Async},
    {"extension_preferences_export_all", Async},
    {"extension_preferences_get_all", Async},
    {"extension_preferences_import_all", Async},
    {"extension_preferences_reset", Async},
    {"extension_preferences_set", Async},
    {"searchbar_accessory_get", Async},
    {"searchbar_accessory_set", Async},
    // Extension packages: install and update (6)
    {"check_extension_updates", Async},
    {"install_extension_from_file", Async},
    {"install_extension_from_url", Async},
    {"show_open_extension_dialog", Async},
    {"update_all_extensions", Async},
    {"update_extension", Async},
    // Extension permissions, consent and OAuth (9)
    {"check_extension_consent", Sync},
    {"check_extension_permission", Sync},
    {"oauth_get_stored_token", Async},
    {"oauth_revoke_extension_token", Async},
    {"register_extension_permissions", Sync},
    {"revoke_extension_consent", Async},
    {"oauth_exchange_code", Async},
    {"oauth_start_flow", Async},
    {"set_extension_consent", Async},
    // Clipboard history (30)
    {"clipboard_capture_force_remove", Sync},
    {"clipboard_capture_get_consumers", Sync},
    {"clipboard_capture_subscribe", Sync},
    {"clipboard_capture_unsubscribe", Sync},
    {"clipboard_clear_non_favorites", Async},
    {"clipboard_count", Async},
    {"clipboard_delete_item", Async},
    {"clipboard_export_for_sync", Async},
    {"clipboard_get_item", Async},
    {"clipboard_get_merged_text", Async},
    {"clipboard_list_initial", Async},
    {"clipboard_list_older", Async},
    {"clipboard_list_source_apps", Async},
    {"clipboard_record_capture", Async},
    {"clipboard_search", Async},
    {"clipboard_set_custom_title", Async},
    {"clipboard_toggle_favorite", Async},
    {"clipboard_adopt_image", Async},
    {"clipboard_apply_synced", Async},
    {"clipboard_forget_image", Async},
    {"clipboard_privacy_classify", Async},
    {"clipboard_privacy_get_default_denylist", Async},
    {"clipboard_privacy_get_session_stats", Async},
    {"clipboard_privacy_get_user_denylist", Async},
    {"clipboard_privacy_set_user_denylist", Async},
    {"clipboard_strip_html", Async},
    {"clipboard_strip_rtf", Async},
    {"secret_detection_get_catalog", Async},
    {"secret_detection_get_session_stats", Async},
    {"secret_detection_redact", Async},
    // Notes and snippets (33)
    {"check_accessibility_permission", Sync},
    {"check_snippet_permission", Sync},
    {"contribute_shortcodes", Sync},
    {"expand_and_paste", Sync},
    {"note_backlinks", Async},
    {"note_find", Async},
    {"note_get_all", Async},
    {"note_get_by_id", Async},
    {"note_remove", Sync},
    {"note_search", Async},
    {"note_toggle_pin", Async},
    {"note_update", Async},
    {"note_upsert", Async},
    {"open_accessibility_preferences", Sync},
    {"revoke_shortcodes", Sync},
    {"set_snippets_enabled", Sync},
    {"snippet_clear_all", Async},
    {"snippet_export_for_sync", Async},
    {"snippet_get_all", Async},
    {"snippet_remove", Async},
    {"snippet_toggle_pin", Async},
    {"snippet_toggle_private", Async},
    {"snippet_upsert", Async},
    {"sticky_close", Sync},
    {"sticky_is_stuck", Async},
    {"sticky_list", Async},
    {"sticky_new", Sync},
    {"sticky_open", Sync},
    {"sticky_save_geometry", Async},
    {"sync_snippets_to_core", Sync},
    {"get_available_placeholders", Async},
    {"note_export_markdown", Async},
    {"resolve_template", Async},
    // Processes, scripts and runs (32)
    {"shell_attach", Sync},
    {"shell_check_trust", Async},
    {"shell_grant_trust", Async},
    {"shell_kill", Sync},
    {"shell_list", Sync},
    {"shell_list_trusted", Async},
    {"shell_revoke_trust", Async},
    {"process_kill", Async},
    {"process_list", Async},
    {"runs_cancel", Async},
    {"runs_dismiss", Async},
    {"runs_done", Async},
    {"runs_fail", Async},
    {"runs_get", Async},
    {"runs_get_output", Async},
    {"runs_history_clear", Async},
    {"runs_history_list", Async},
    {"runs_list", Async},
    {"runs_start", Async},
    {"runs_upsert_bucket", Async},
    {"runs_write", Async},
    {"scripts_add_directory", Async},
    {"scripts_list_directories", Async},
    {"scripts_make_executable", Async},
    {"scripts_pick_directory", Async},
    {"scripts_remove_directory", Async},
    {"scripts_rescan", Async},
    {"scripts_set_inline_scripts", Async},
    {"shell_close_stdin", Async},
    {"shell_resolve_path", Async},
    {"shell_spawn", Async},
    {"shell_write_stdin", Async},
    // Language runtimes (7)
    {"get_runtime_consumers", Sync},
    {"list_runtimes", Sync},
    {"remove_runtime", Sync},
    {"resolve_runtime", Sync},
    {"download_runtime", Async},
    {"ensure_runtime", Async},
    {"get_runtime_download_sizes", Async},
    // Host plug-ins: files, programs, links, HTTP and the clipboard (34)
    {"plugin:fs|read_file", Async},
    {"plugin:fs|read_text_file", Async},
    {"plugin:fs|write_file", Async},
    {"plugin:fs|write_text_file", Async},
    {"plugin:fs|exists", Async},
    {"plugin:fs|mkdir", Async},
    {"plugin:fs|read_dir", Async},
    {"plugin:fs|remove", Async},
    {"plugin:fs|stat", Async},
    {"plugin:shell|execute", Async},
    {"plugin:shell|open", Async},
    {"plugin:opener|open_url", Async},
    {"plugin:opener|open_path", Async},
    {"plugin:opener|reveal_item_in_dir", Async},
    {"plugin:http|fetch", Async},
    {"plugin:clipboard-x|clear", Async},
    {"plugin:clipboard-x|get_default_save_image_path", Async},
    {"plugin:clipboard-x|has_files", Async},
    {"plugin:clipboard-x|has_html", Async},
    {"plugin:clipboard-x|has_image", Async},
    {"plugin:clipboard-x|has_rtf", Async},
    {"plugin:clipboard-x|has_text", Async},
    {"plugin:clipboard-x|read_files", Async},
    {"plugin:clipboard-x|read_html", Async},
    {"plugin:clipboard-x|read_image", Async},
    {"plugin:clipboard-x|read_rtf", Async},
    {"plugin:clipboard-x|read_text", Async},
    {"plugin:clipboard-x|start_listening", Async},
    {"plugin:clipboard-x|stop_listening", Async},
    {"plugin:clipboard-x|write_files", Async},
    {"plugin:clipboard-x|write_html", Async},
    {"plugin:clipboard-x|write_image", Async},
    {"plugin:clipboard-x|write_rtf", Async},
    {"plugin:clipboard-x|write_text", Async},
    // AI credentials, model listing and the command-line agents' status (6)
    {"ai_check_cli_status", Async},
    {"ai_delete_credential", Async},
    {"ai_get_credential_status", Async},
    {"ai_list_models", Async},
    {"ai_resolve_provider_credential", Async},
    {"ai_save_credential", Async},
    // Walkthrough (7)
    {"complete_all_walkthrough_tasks", Async},
    {"complete_walkthrough_task", Async},
    {"get_walkthrough", Async},
    {"reset_walkthrough", Async},
    {"set_walkthrough_dismissed", Async},
    {"sync_walkthrough_tasks", Async},
    {"uncomplete_walkthrough_task", Async},
    // Feedback channel (6)
    {"feedback_accept_announcement", Sync},
    {"feedback_dismiss", Sync},
    {"feedback_finish_progress", Sync},
    {"feedback_get_current", Sync},
    {"feedback_publish", Sync},
    {"feedback_update_progress", Sync},
    // Crash reports and feedback submission (4)
    {"dismiss_pending_crash", Sync},
    {"get_pending_crash", Sync},
    {"send_pending_crash", Async},
    {"submit_feedback", Async},
    // Application update (4)
    {"app_relaunch", Sync},
    {"app_updater_get_pending", Sync},
    {"app_updater_should_show_whats_new", Sync},
    {"app_updater_check_now", Async},
    // Onboarding (8)
    {"advance_onboarding_step", Sync},
    {"complete_onboarding", Sync},
    {"dismiss_onboarding", Sync},
    {"get_onboarding_state", Sync},
    {"go_back_onboarding_step", Sync},
    {"reset_onboarding", Sync},
    {"complete_ai_onboarding", Async},
    {"is_ai_onboarding_completed", Async},
    // Browser history and bookmarks (3)
    {"browser_list_available_browsers", Sync},
    {"browser_list_bookmarks", Async},
    {"browser_search_history", Async},
    // Browser integration (17)
    {"browser_events_subscribe", Sync},
    {"browser_events_unsubscribe", Sync},
    {"browser_get_most_recent_active_browser", Sync},
    {"browser_act_on_page", Async},
    {"browser_activate_tab", Async},
    {"browser_close_tab", Async},
    {"browser_get_active_tab", Async},
    {"browser_get_current_page", Async},
    {"browser_is_companion_installed", Async},
    {"browser_list_paired_browsers", Async},
    {"browser_list_pending_pairings", Async},
    {"browser_list_tabs", Async},
    {"browser_open_url", Async},
    {"browser_query_page", Async},
    {"browser_resolve_pairing", Async},
    {"browser_revoke_pairing", Async},
    {"browser_search_web", Async},
    // System services for extensions (14)
    {"dismiss_notification", Sync},
    {"fs_watch_dispose", Sync},
    {"power_keep_awake", Sync},
    {"power_list", Sync},
    {"power_release", Sync},
    {"system_events_subscribe", Sync},
    {"system_events_unsubscribe", Sync},
    {"timer_cancel", Sync},
    {"timer_list", Sync},
    {"timer_schedule", Sync},
    {"fs_watch_create", Async},
    {"send_notification", Async},
    {"system_action_run", Async},
    {"system_actions_supported", Async},
    // Network services for extensions: guarded requests, secret-backed requests, approved
    // LAN hosts, WebSockets and LAN scans (11)
    {"fetch_url", Async},
    {"fetch_url_with_secrets", Async},
    {"lan_devices_for_caller", Async},
    {"lan_host_validate", Async},
    {"lan_hosts_add", Async},
    {"lan_hosts_list", Async},
    {"lan_hosts_remove", Async},
    {"scan_lan_devices", Async},
    {"ws_close", Async},
    {"ws_connect", Async},
    {"ws_send", Async},
    // Data import and export (5)
    {"export_profile", Async},
    {"import_profile", Async},
    {"raycast_import_parse", Async},
    {"show_open_profile_dialog", Async},
    {"show_save_profile_dialog", Async},
    // Account and cloud sync (9)
    {"auth_get_state", Sync},
    {"auth_load_cached", Sync},
    {"auth_initiate", Async},
    {"auth_logout", Async},
    {"auth_poll", Async},
    {"sync_get_status", Async},
    {"sync_mark_tombstone", Async},
    {"sync_reset", Async},
    {"sync_run", Async},
    // End-to-end encryption (21)
    {"crypto_decrypt", Async},
    {"crypto_encrypt", Async},
    {"crypto_get_status", Async},
    {"sync_e2ee_disable", Async},
    {"sync_e2ee_enrol", Async},
    {"sync_e2ee_get_status", Async},
    {"sync_e2ee_pairing_approve", Async},
    {"sync_e2ee_pairing_cancel", Async},
    {"sync_e2ee_pairing_confirm", Async},
    {"sync_e2ee_pairing_incoming", Async},
    {"sync_e2ee_pairing_poll", Async},
    {"sync_e2ee_pairing_reject", Async},
    {"sync_e2ee_pairing_request", Async},
    {"sync_e2ee_recover_with_mnemonic", Async},
    {"sync_e2ee_reset", Async},
    {"sync_e2ee_rotate", Async},
    {"sync_e2ee_show_recovery_phrase", Async},
    {"sync_e2ee_show_recovery_phrase_device", Async},
    {"sync_e2ee_status", Async},
    {"sync_e2ee_unlock", Async},
    {"sync_e2ee_unlock_with_phrase", Async},
    // Agent runner: reports and cancellation (4)
    {"agents_cancel_run", Async},
    {"agents_report_ai_chunk", Async},
    {"agents_report_mcp_permission", Async},
    {"agents_report_tool_result", Async},
    // Agent runner: the run commands (2)
    {"agents_run_silent", Async},
    {"agents_run_thread", Async},
    // Agent tools (4)
    {"agents_invoke_builtin_tool", Async},
    {"agents_tools_list", Async},
    {"agents_tools_register_tier2", Async},
    {"agents_tools_unregister_tier2", Async},
    // Agents, threads and messages store: agents, threads, messages, the cache (24)
    {"agents_clear_cached", Sync},
    {"agents_forget_cached", Sync},
    {"agents_list_cached", Sync},
    {"agents_promote_cached", Sync},
    {"agents_backfill_thread_titles", Async},
    {"agents_create", Async},
    {"agents_delete", Async},
    {"agents_find_run_origin", Async},
    {"agents_get", Async},
    {"agents_list", Async},
    {"agents_message_insert", Async},
    {"agents_messages_list", Async},
    {"agents_resolve_default", Async},
    {"agents_seed_emoji_fallback", Async},
    {"agents_seed_grammar_fix", Async},
    {"agents_thread_create", Async},
    {"agents_thread_delete", Async},
    {"agents_thread_set_pinned", Async},
    {"agents_thread_set_provider", Async},
    {"agents_thread_update_title", Async},
    {"agents_threads_list", Async},
    {"agents_threads_prune", Async},
    {"agents_update", Async},
    {"agents_upsert_default", Async},
    // Agents, threads and messages store: the agent editor (5)
    {"agents_editor_dropped_tools", Sync},
    {"agents_editor_load", Async},
    {"agents_editor_save", Async},
    {"agents_provider_removal_blockers", Async},
    {"agents_editor_list_models", Async},
    // Calendars and reminders (9)
    {"calendar_access_status", Async},
    {"calendar_create_event", Async},
    {"calendar_create_reminder", Async},
    {"calendar_list_calendars", Async},
    {"calendar_list_events", Async},
    {"calendar_list_reminder_lists", Async},
    {"calendar_list_reminders", Async},
    {"calendar_request_access", Async},
    {"calendar_set_reminder_completed", Async},
    // Media players (3)
    {"media_control", Async},
    {"media_get_now_playing", Async},
    {"media_list_sessions", Async},
    // Shortcuts for extensions (2)
    {"shortcuts_list", Async},
    {"shortcuts_run", Async},
    // Desktop automation: hotkeys and their stored bindings (14)
    {"get_shortcut_backend_info", Sync},
    {"get_valid_shortcut_keys", Sync},
    {"pause_all_shortcuts", Sync},
    {"pause_user_shortcuts", Sync},
    {"register_item_shortcut", Sync},
    {"resume_all_shortcuts", Sync},
    {"resume_user_shortcuts", Sync},
    {"shortcut_get_all", Async},
    {"shortcut_remove", Async},
    {"shortcut_upsert", Async},
    {"unregister_item_shortcut", Sync},
    {"get_persisted_shortcut", Async},
    {"initialize_shortcut_from_settings", Async},
    {"update_global_shortcut", Async},
    // Desktop automation: windows and layout presets (8)
    {"window_management_apply_preset", Sync},
    {"window_management_get_monitors", Sync},
    {"window_management_close_window", Async},
    {"window_management_focus_window", Async},
    {"window_management_get_bounds", Async},
    {"window_management_list_windows", Async},
    {"window_management_set_bounds", Async},
    {"window_management_set_fullscreen", Async},
    // Model Context Protocol: servers, tool calls, decisions, audit, import (16)
    {"mcp_parse_config_json", Sync},
    {"mcp_delete_permission", Async},
    {"mcp_detect_existing_configs", Async},
    {"mcp_get_permission", Async},
    {"mcp_get_strict_mode", Async},
    {"mcp_install_server", Async},
    {"mcp_invoke_tool", Async},
    {"mcp_list_audit", Async},
    {"mcp_list_permissions", Async},
    {"mcp_list_server_tools", Async},
    {"mcp_list_servers", Async},
    {"mcp_set_permission", Async},
    {"mcp_set_server_enabled", Async},
    {"mcp_set_strict_mode", Async},
    {"mcp_test_server", Async},
    {"mcp_uninstall_server", Async},
    // Desktop automation: the selection (2)
    {"get_selected_finder_items", Async},
    {"get_selected_text", Async},
    // Desktop automation: the text in image files and screen regions (3)
    {"ocr_capture_screen_text", Async},
    {"ocr_copy_image_text", Async},
    {"ocr_recognize_image_file", Async},
    // Desktop automation: the colour picker (1)
    {"screen_pick_color", Async},
    // The extension builder and the extensions it wrote (7)
    {"list_created_extensions", Sync},
    {"scan_extension_for_secret", Sync},
    {"search_created_extensions", Sync},
    {"ext_builder_answer", Async},
    {"ext_builder_cancel", Async},
    {"ext_builder_check_runtimes", Async},
    {"ext_builder_start", Async},
});

// The commands of the areas still to be built (none now). An area that is built
// moves its group up into kBuilt.
constexpr std::array<CommandSpec, 0> kToCome{};

// One table, the built commands first.
template <std::size_t Built, std::size_t ToCome>
constexpr std::array<CommandSpec, Built + ToCome> joined(
    const std::array<CommandSpec, Built>& built, const std::array<CommandSpec, ToCome>& to_come) {
  // The empty braces value-initialise the elements before the copies overwrite them, so
  // CommandSpec has to be an aggregate or have a default constructor usable at compile time. The
  // length comes from the two template arguments, which the compiler deduces from the arrays
  // passed in, so a changed list needs no edit here.
  std::array<CommandSpec, Built + ToCome> out{};
  // Fills positions 0 up to Built - 1. The built commands have to come first because
  // commands_to_come() finds its part by skipping exactly kBuilt.size() entries; swapping the two
  // copies would make it return the wrong commands.
  std::copy(built.begin(), built.end(), out.begin());
  // Starts right after the built part, so the two copies together fill the array with no gap and
  // no overlap. With 3 built commands and 2 to come, the first copy writes positions 0 to 2 and
  // this one writes 3 and 4. When the second list is empty, as now, begin equals end and nothing
  // is written.
  std::copy(to_come.begin(), to_come.end(), out.begin() + Built);
  return out;
}

// Being constexpr, the joined table is computed by the compiler and lives for the whole run. The
// spans handed out below and the string views held by the index point into this storage or at the
// names it refers to, so it must stay a namespace-level constant; a table built inside a function
// would leave them dangling.
constexpr std::array kCommands = joined(kBuilt, kToCome);

// Stops the build when a command is added or removed without this number being changed too. It is
// the total of the counts in the group comments above, which start 4 + 35 + 4 = 43 and end at 554,
// so change the group's count along with it. Moving a group from one list to the other leaves the
// sum alone: 550 built and 4 to come still pass. It counts entries and does not look at names, so
// replacing one command with another passes as well.
static_assert(kCommands.size() == 554);

}  // namespace

// Returns a view of the joined table, commands to come included, in the order in which the lists
// are written. Nothing is copied and the caller owns nothing; the view stays valid because the
// table has static lifetime.
std::span<const CommandSpec> command_table() { return kCommands; }

// Gives the tail of the joined table rather than a view of kToCome itself, so its elements are the
// very ones command_table() shows at its end. The result is empty while kToCome has no entries,
// and callers have to accept that.
std::span<const CommandSpec> commands_to_come() {
  // The offset is the number of built commands, which relies on joined() placing them first. With
  // 554 built commands in a table of 554 the offset equals the size, which subspan allows and
  // answers with an empty span. The offset can't pass the end, since the table's length is this
  // number plus the length of the other list.
  return std::span<const CommandSpec>(kCommands).subspan(kBuilt.size());
}

// Looks a name up by exact, case-sensitive match, plug-in prefix included: "hide" gives Sync,
// "plugin:fs|exists" gives Async, while "exists" alone gives no value. Commands still to come are
// found as well, because the index covers the whole joined table; a value therefore means that the
// name is listed, not that its area is built.
std::optional<CommandMode> command_mode(std::string_view name) {
  // The lambda runs once, on the first call, and later calls reuse the finished map. The language
  // makes that first initialisation safe when several threads arrive together, and the map is
  // const afterwards, so lookups need no lock. It saves differences_from_table() from scanning the
  // table for each registered command.
  static const std::unordered_map<std::string_view, CommandMode> index = [] {
    // The keys are views and hold no copy of the text. That works because they come from the
    // string literals in the table, which last as long as the program; keys taken from a caller's
    // strings could outlive their text.
    std::unordered_map<std::string_view, CommandMode> modes;
    // emplace leaves an existing key alone, so if a name stood in the table twice, the mode of the
    // earlier entry would be the one returned. As built commands come first, an entry in kBuilt
    // would win over one of the same name in kToCome.
    for (const auto& command : kCommands) modes.emplace(command.name, command.mode);
    return modes;
  }();
  auto it = index.find(name);
  // An unlisted name, the empty string included, is an ordinary answer here and not an error. The
  // caller must test the optional before reading it, as differences_from_table() does to tell an
  // unknown name from a wrong mode.
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Compares in both directions and returns the differences as readable sentences: first those found
// while walking the registered commands, in their order, then those found while walking the table,
// in table order. An empty span is valid input and gives one line for each built command, 554 at
// present. The function only collects text and doesn't stop at the first difference, so one call
// shows the whole set of changes needed.
std::vector<std::string> differences_from_table(
    std::span<const ipc::RegisteredCommand> registered) {
  std::vector<std::string> out;
  // Collects the registered names for the second pass, where each table entry asks whether it was
  // seen. The views point at the names inside the caller's registered commands, which have to stay
  // alive and unchanged until this function returns. A name registered more than once takes a
  // single place in the set.
  std::set<std::string_view> names;
  // First pass, from the registered side. It catches what the table can't reveal on its own: names
  // it doesn't list and modes that differ. It must finish before the second pass begins, since
  // that one reads the completed set of names.
  for (const auto& command : registered) {
    // Done before any check, so a command registered with the wrong mode still counts as
    // registered. Otherwise the second pass would report the same command again as one that no set
    // registers.
    names.insert(command.name);
    // The lookup covers commands to come too, so registering one of those early is not called
    // unknown here. Its mode is still compared, and the second pass then asks for its group to be
    // moved; one such command can thus give two lines.
    const auto listed = command_mode(command.name);
    // The missing case has to be tested first, because the next branch reads the optional's value.
    // A registered "foo" ends here as "foo is registered and not in the table". "hide" registered
    // as Async goes to the second branch, since the table lists it as Sync, and the line names
    // both modes, the registered one first. A matching mode adds nothing.
    if (!listed)
      out.push_back(command.name + " is registered and not in the table");
    else if (*listed != command.mode)
      out.push_back(command.name + " is registered as " +
                    std::string(ipc::to_string(command.mode)) + ", listed as " +
                    std::string(ipc::to_string(*listed)));
  }
  // Fetched once before the loop because it is the same for each table entry. While it is empty,
  // the second pass treats the whole table as built.
  const auto to_come = commands_to_come();
  // Second pass, from the table's side, which finds what the first can't: a listed command that is
  // absent from the registered ones. Modes are not looked at again here.
  for (const auto& spec : command_table()) {
    // Tells whether this entry belongs to the commands to come, by searching that list for its
    // name. For an empty list any_of returns false, so each entry then counts as built and has to
    // be registered. The search is linear for each entry, which costs little as long as the list
    // of commands to come is short.
    const bool coming = std::any_of(to_come.begin(), to_come.end(), [&](const CommandSpec& later) {
      return later.name == spec.name;
    });
    // A built command has to be registered, so its absence is a difference. An entry still to come
    // that isn't registered matches neither this test nor the next and passes silently, which is
    // how a planned command can be listed ahead of its code.
    if (!coming && !names.contains(spec.name))
      out.push_back(std::string(spec.name) + " is in the table and no set registers it");
    // The opposite case: the command is registered although its group still stands in kToCome. The
    // remedy is to move the group's entries to kBuilt, which keeps the total of the static_assert
    // unchanged. This test and the one before need opposite values of coming, so an entry gives at
    // most one line in this pass.
    if (coming && names.contains(spec.name))
      out.push_back(std::string(spec.name) +
                    " is registered: move its group out of the commands to come");
  }
  return out;
}

}  // namespace kelvo::testing
