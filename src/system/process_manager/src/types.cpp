#include "kelvo/process_manager/types.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::process_manager {

KELVO_FIELDS(ProcessInfo, pid, name, cpu_percent, memory_bytes, path, owner, is_protected);
KELVO_FIELD_KEY(ProcessInfo, is_protected, "protected");
KELVO_FIELDS_TO_JSON(ProcessInfo);

KELVO_FIELDS(AppGroup, app_name, icon, owner, total_cpu, total_memory_bytes, process_count,
             is_protected, children);
KELVO_FIELD_KEY(AppGroup, is_protected, "protected");
KELVO_FIELDS_TO_JSON(AppGroup);

KELVO_FIELDS(KillFailure, pid, error);
KELVO_FIELDS_TO_JSON(KillFailure);

KELVO_FIELDS(KillResult, killed, failed);
KELVO_FIELDS_TO_JSON(KillResult);

}  // namespace kelvo::process_manager
