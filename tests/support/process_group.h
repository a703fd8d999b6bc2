#pragma once
// Whether anything of a process group is left: kill(-group, 0) finds no
// process of it, living or unreaped.

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

namespace kelvo::testing {

inline bool process_group_is_gone(pid_t group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

}  // namespace kelvo::testing
