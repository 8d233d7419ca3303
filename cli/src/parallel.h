// --threads for the commands that pack or unpack, and the notice for a file
// that a packed level would make larger.
#pragma once

#include "options.h"

namespace partexa::cli {

// The --threads help, one place for the option table.
extern const char* const kThreadsHelp;

// Reads --threads (1 to 1024) into the container's thread setting, and for a
// split at a packed level warns once on stderr when a sample of the source
// does not compress. Gives the exit status of a usage error, or -1.
int PrepareParallelWork(const Invocation& inv);

}  // namespace partexa::cli
