// The commands of partexa-cli. Each reads its operand and options from the
// invocation and gives the exit status.
#pragma once

#include <array>
#include <string>

#include "options.h"
#include "partexa/pieceset/staging.h"

namespace partexa::cli {

int RunSplit(const Invocation& inv);
int RunJoin(const Invocation& inv);
int RunTest(const Invocation& inv);
int RunInfo(const Invocation& inv);

// Level names of --level: "raw", then the staging levels by index.
inline constexpr std::array<const char*, kStagingLevelCount> kLevelNames = {
    "none",         "zlib-fast", "zlib-normal", "zlib-max",   "bzip2-fast",
    "bzip2-normal", "bzip2-max", "ppm-fast",    "ppm-normal", "ppm-max",
    "zstd-fast",    "zstd-normal", "zstd-max"};

// The values --level and --size name, one a line: the levels, and the
// media presets with their sizes.
std::string LevelListing();
std::string SizePresetListing();

}  // namespace partexa::cli
