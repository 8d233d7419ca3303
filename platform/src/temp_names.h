// The names of our temporary files, STEM-PID-RANDOM.tmp (see
// CreateUniqueFile): made in file.cc, read back by the sweep and the commit.
#pragma once

#include <string>

namespace partexa::detail {

// A name of that form in `folder` (with its trailing '/', or "") that no
// file has now; the file is not made.
std::string FreshTempName(const std::string& folder, const std::string& stem);

// Splits a bare name "STEM-PID-RANDOM.tmp" into its stem and process id;
// false when the name is not one of ours.
bool ParseTempName(const std::string& name, std::string& stem, long& pid);

}  // namespace partexa::detail
