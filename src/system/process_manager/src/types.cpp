#include "kelvo/process_manager/types.h"

#include "kelvo/base/json.h"

namespace kelvo::process_manager {

void to_json(kelvo::Json& out, const ProcessInfo& info) {
  out = {{"pid", info.pid},
         {"name", info.name},
         {"cpuPercent", info.cpu_percent},
         {"memoryBytes", info.memory_bytes},
         {"path", info.path},
         {"owner", info.owner},
         {"protected", info.is_protected}};
}

void to_json(kelvo::Json& out, const AppGroup& group) {
  out = {{"appName", group.app_name},
         {"icon", group.icon ? kelvo::Json(*group.icon) : kelvo::Json()},
         {"owner", group.owner},
         {"totalCpu", group.total_cpu},
         {"totalMemoryBytes", group.total_memory_bytes},
         {"processCount", group.process_count},
         {"protected", group.is_protected},
         {"children", group.children}};
}

void to_json(kelvo::Json& out, const KillFailure& failure) {
  out = {{"pid", failure.pid}, {"error", failure.error}};
}

void to_json(kelvo::Json& out, const KillResult& result) {
  out = {{"killed", result.killed}, {"failed", result.failed}};
}

}  // namespace kelvo::process_manager
