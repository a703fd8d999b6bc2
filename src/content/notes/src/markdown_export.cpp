/*
 * Turns one stored note into a Markdown file at a place the user picks. export_markdown loads and
 * decrypts the note, proposes a file name made from its title, waits for the dialog and writes the
 * text. The two text helpers work on their arguments alone and touch neither store nor disk.
 */
#include "kelvo/base/atomic_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/opener.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes.h"

namespace kelvo::notes {

namespace {

// Counted in code points, not bytes, and without the ".md" that is added later.
constexpr std::size_t kMaxStemChars = 80;

bool is_forbidden(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      // The C0 control characters, then DEL and the C1 range.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string note_to_markdown(std::string_view title, std::string_view body) {
  const auto heading = utf8::trim_white_space(title);
  if (heading.empty()) return std::string(body);
  std::string text = "# ";
  text += heading;
  text += "\n\n";
  text += body;
  return text;
}

std::string sanitize_filename(std::string_view title) {
  // One pass: forbidden characters count as white space, runs of white space
  // become one space between pieces, and the cut falls after 80 characters.
  std::string stem;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t at = 0; at < title.size() && chars < kMaxStemChars;) {
    const auto point = utf8::decode(title, at);
    // An undecodable byte advances by one, so the loop still comes to its end.
    const std::size_t length = point ? point->length : 1;
    const bool blank = point && (is_forbidden(point->value) || utf8::is_white_space(point->value));
    if (blank) {
      // Leading blanks leave no space because the stem is still empty. In "a/ :b" three blanks
      // only set the flag, and the "b" then writes one space, giving "a b".
      pending_space = !stem.empty();
    } else {
      if (pending_space) {
        stem += ' ';
        ++chars;
        pending_space = false;
        // The space may itself be the 80th character: after 79 letters and a blank the loop stops
        // here, and the trim below cuts the stem back to 79.
        if (chars == kMaxStemChars) break;
      }
      // Text from the store is valid UTF-8; a stray byte is dropped as U+FFFD would be.
      stem += point ? std::string(title.substr(at, length)) : "\xEF\xBF\xBD";
      ++chars;
    }
    at += length;
  }
  std::string trimmed(utf8::trim_white_space(stem));
  return trimmed.empty() ? "note" : trimmed;
}

kelvo::Expected<std::optional<std::filesystem::path>, kelvo::AppError> export_markdown(
    const ExportDeps& deps, std::string_view note_id) {
  // Declared outside the block so that the note outlives the connection it was read with.
  std::optional<storage::notes::Note> note;
  {
    KELVO_TRY(auto connection, deps.store.conn());
    KELVO_TRY(auto loaded, storage::notes::get_by_id(*connection, note_id, deps.key));
    if (!loaded)
      return kelvo::Unexpected(
          kelvo::AppError::not_found("note " + std::string(note_id) + " not found"));
    note = std::move(*loaded);
  }  // the connection goes back before the dialog opens
  host::DialogRequest request;
  request.kind = host::DialogKind::Save;
  request.file_name = sanitize_filename(note->title) + ".md";
  request.filters.push_back({"Markdown", {"md"}});
  auto answer = deps.dialog.show(std::move(request));
  // A confirmed answer without a path counts as cancelled, which also keeps front() off an empty
  // list.
  if (!answer.confirmed || answer.paths.empty()) return std::optional<std::filesystem::path>();
  const auto path = answer.paths.front();
  if (auto written = kelvo::write_file_atomically(path, note_to_markdown(note->title, note->body));
      !written)
    return kelvo::Unexpected(
        kelvo::AppError::other("Failed to write note file: " + written.error().text()));
  // The file is already written, so a failure to reveal it does not turn the export into an error.
  if (deps.opener) static_cast<void>(deps.opener->reveal(path));
  return std::optional<std::filesystem::path>(path);
}

}  // namespace kelvo::notes
