/*
 * Takes a typed answer through three tests in turn and stops at the first that says yes.
 */
#include "answer.h"

#include <regex.h>

#include <cstdlib>

namespace partexa::cli {

bool IsYes(const char* answer, const char* yesExpression) {
  if (answer[0] == 'y' || answer[0] == 'Y') return true;
  if (::rpmatch(answer) == 1) return true;
  regex_t yes;
  // A null or malformed expression means no.
  if (yesExpression == nullptr || ::regcomp(&yes, yesExpression, REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matched = ::regexec(&yes, answer, 0, nullptr, 0) == 0;
  ::regfree(&yes);
  return matched;
}

}  // namespace partexa::cli
