#pragma once
// The clipboard plug-in's commands, served over the platform clipboard
// (kelvo/platform/clipboard.h) on the host plug-ins, beside the fs commands
// and with their argument rejection texts; errors are JSON strings.
//
// Arguments (camelCase keys) -> reply:
//   plugin:clipboard-x|has_text    {} -> bool   whether the owner declares a
//   plugin:clipboard-x|has_rtf     {} -> bool   type that the matching read
//   plugin:clipboard-x|has_html    {} -> bool   takes: "UTF8_STRING",
//   plugin:clipboard-x|has_image   {} -> bool   "text/plain;charset=utf-8" or
//   plugin:clipboard-x|has_files   {} -> bool   "STRING"; "text/rtf";
//                                               "text/html"; "image/png";
//                                               "text/uri-list"
//   plugin:clipboard-x|read_text   {} -> "text" | null (none on the clipboard)
//   plugin:clipboard-x|read_rtf    {} -> "rtf" | null
//   plugin:clipboard-x|read_html   {} -> "html" | null
//   plugin:clipboard-x|read_image  {} -> "/path/clip-….png" | null: the PNG as a file of its
//                                  own (mode 0600) in the clipboard layer's per-user 0700
//                                  directory, Clipboard::image_directory(); the caller removes it
//   plugin:clipboard-x|read_files  {} -> ["/absolute/path", ...] (empty when none)
//   plugin:clipboard-x|write_text  {text} -> null
//   plugin:clipboard-x|write_rtf   {rtf, text?} -> null    (text: the plain-text alternative)
//   plugin:clipboard-x|write_html  {html, text?} -> null
//   plugin:clipboard-x|write_image {bytes?: [byte, ...], path?} -> null: exactly one of the
//                                  two, a PNG of at most 64 MiB; a path lies in the default
//                                  save folder below or is admitted by the call's scope
//   plugin:clipboard-x|write_files {files: ["/absolute/path", ...]} -> null (one or more)
//   plugin:clipboard-x|clear       {} -> null
//   plugin:clipboard-x|start_listening {} -> null: clipboard changes from now on emit
//                                  "plugin:clipboard-x://clipboard-changed" {changeCount}
//                                  (clipboard_change_listener.h); one listener however often
//                                  it is started
//   plugin:clipboard-x|stop_listening  {} -> null: no change event after the reply
//   plugin:clipboard-x|get_default_save_image_path {} -> "<data dir>/clipboard_cache", where
//                                  the clipboard history keeps its images
// Every write replaces all the clipboard held. A clipboard failure answers its display text.

#include "kelvo/ipc/command.h"

namespace kelvo::app {

// Handlers take the PluginHosts of plugin_commands.h as their state.
extern const ipc::CommandSet kClipboardPluginCommands;

}  // namespace kelvo::app
