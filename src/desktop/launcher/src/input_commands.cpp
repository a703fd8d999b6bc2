// The launcher page's paste into the program the user came from.

#include "kelvo/ipc/bind.h"
#include "kelvo/launcher/commands.h"
#include "kelvo/launcher/paste.h"

namespace kelvo::launcher {

namespace {

void simulate_paste(launcher::Paste& paste) { paste.simulate_paste(); }

}  // namespace

const ipc::CommandSet kInputCommands = {
    {"simulate_paste", ipc::Sync, ipc::bind<&simulate_paste>},
};

}  // namespace kelvo::launcher
