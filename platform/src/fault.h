// The fault-injection hook as the platform's own file services consult it.
#pragma once

#include <string>

#include "partexa/platform/file.h"

namespace partexa::detail {

// The errno value the test hook wants `op` on `path` to fail with, or 0.
int IoFault(IoOp op, const std::string& path);

// Takes up to `count` bytes from the emulated free space (see
// ScopedDiskSpace): gives how many may be written, all of them when no
// limit is set.
int64_t TakeDiskSpace(int64_t count);

}  // namespace partexa::detail
