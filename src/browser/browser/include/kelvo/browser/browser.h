#pragma once
// The browser area: where the user's browsers keep their files and the cache
// of copies of their live databases, for the history and bookmark commands,
// which build a BrowserService from it per call.

#include <memory>

#include "kelvo/browser/browser_service.h"
#include "kelvo/browser/paths.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::browser {

class BrowserFiles {
 public:
  BrowserFiles(BrowserHome home, std::unique_ptr<browser_readers::SnapshotCache> snapshots);
  ~BrowserFiles();

  BrowserService service() const { return BrowserService(home_, *snapshots_); }
  const BrowserHome& home() const { return home_; }

 private:
  BrowserHome home_;
  std::unique_ptr<browser_readers::SnapshotCache> snapshots_;
};

// Registers BrowserFiles over the user's home (the home the application
// knows, else $HOME, else the account's, else "/") and a snapshot cache in
// the application's cache folder, emptied of an earlier run's copies.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::browser
