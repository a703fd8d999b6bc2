#pragma once
// A restart into the installed executable: asked for while the application
// runs, carried out once it has ended through its normal exit path (the run
// marker gone, the instance lock and the socket released), by replacing the
// process image with the same arguments.

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo {

void request_relaunch(std::filesystem::path executable, std::vector<std::string> args);
// Does not return when a relaunch was asked for and the executable could be run.
void exec_requested_relaunch();

}  // namespace kelvo
