#pragma once
// The precompiled header of the command files: what nearly every one of them
// includes, parsed once for the library instead of once per file.

#include <optional>
#include <string>
#include <vector>

#include "command_sets.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
