/*
 * Prints errors to standard error in one form: Usage adds a pointer to the help to PrintError,
 * which turns each CR into a line feed first.
 */
#include "common.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli_texts.h"
#include "i18n.h"

namespace partexa::cli {

std::string WithLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts; a failed stat gives false.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, WithLineBreaks(message).c_str());
}

int Usage(const std::string& message, const std::string& command) {
  PrintError(message);
  const std::string help = command.empty() ? std::string(kProgram) + " --help" : std::string(kProgram) + " " + command + " --help";
  std::fprintf(stderr, "%s\n", FillText(Translate(msg::kTryHelp), {help}).c_str());
  return kExitUsage;
}

}  // namespace partexa::cli
