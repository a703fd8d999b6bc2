#pragma once
// Where the host plug-ins' commands resolve what a page names: the base
// directories that scoped paths start from and the directories a bare program
// name is looked up in. The application manages one.

#include <string>

#include "kelvo/app_config/path_glob.h"

namespace kelvo::commands {

struct PluginRoots {
  app_config::BaseDirectories bases;
  // Colon-separated, as PATH is.
  std::string search_path;
};

}  // namespace kelvo::commands
