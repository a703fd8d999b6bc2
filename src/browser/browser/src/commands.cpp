// The commands of browser discovery, history and bookmarks. They read the
// browsers' own files, no companion needed; a failure answers its text as a
// plain string.

#include <exception>

#include "discovery.h"
#include "kelvo/base/json.h"
#include "kelvo/browser/browser.h"
#include "kelvo/browser/commands.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::browser {

namespace {

using browser::BrowserFiles;

struct SearchHistoryArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  std::optional<std::int64_t> since_ms;
};
KELVO_FIELDS(SearchHistoryArgs, query, limit, since_ms);

struct ListBookmarksArgs {
  std::optional<browser_types::BrowserId> browser;
  std::optional<std::string> query;
};
KELVO_FIELDS(ListBookmarksArgs, browser, query);

// The whole call's work, whose unexpected end is answered as its text too.
template <class Work>
Expected<kelvo::Json, std::string> answer_of(Work&& work) {
  try {
    auto result = work();
    if (!result) return Unexpected(std::move(result).error());
    return kelvo::Json(*result);
  } catch (const std::exception& failure) {
    return Unexpected(std::string(failure.what()));
  }
}

// Runs on the dispatching thread: a few directory listings.
kelvo::Json browser_list_available_browsers(BrowserFiles& files) {
  return kelvo::Json(browser::BrowserScanner(files.home()).scan());
}

Expected<kelvo::Json, std::string> browser_search_history(const SearchHistoryArgs& args,
                                                          BrowserFiles& files) {
  return answer_of(
      [&] { return files.service().search_history(args.query, args.since_ms, args.limit); });
}

Expected<kelvo::Json, std::string> browser_list_bookmarks(const ListBookmarksArgs& args,
                                                          BrowserFiles& files) {
  return answer_of([&] {
    return files.service().list_bookmarks(browser::ListBookmarksFilter{args.browser, args.query});
  });
}

}  // namespace

const ipc::CommandSet kBrowserHistoryCommands = {
    {"browser_list_available_browsers", ipc::Sync, ipc::bind<&browser_list_available_browsers>},
    {"browser_search_history", ipc::Blocking, ipc::bind<&browser_search_history>},
    {"browser_list_bookmarks", ipc::Blocking, ipc::bind<&browser_list_bookmarks>},
};

}  // namespace kelvo::browser
