// What every command of partexa-cli shares: exit statuses and how errors
// are printed.
#pragma once

#include <string>

namespace partexa::cli {

inline constexpr const char* kProgram = "partexa-cli";
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Texts of the system separate their lines by a lone CR; a terminal wants LF.
std::string WithLineBreaks(std::string text);

// True when `path` names a folder.
bool IsFolder(const std::string& path);

// "partexa-cli: MESSAGE" on standard error.
void PrintError(const std::string& message);

// A usage error: the message, a pointer to the help, and kExitUsage.
// `command` names the command whose help is meant (empty: the general help).
int Usage(const std::string& message, const std::string& command = std::string());

}  // namespace partexa::cli
