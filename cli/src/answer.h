// The answer to a yes-or-no question on the terminal.
#pragma once

namespace partexa::cli {

// True when `answer` (a line as typed) means yes: it starts with y or Y (in
// every language), the locale's yes expression matches it (rpmatch), or
// `yesExpression` does (a POSIX extended regular expression such as
// "^[sSyY]": the language's own, from the message catalogue, for when the
// user's locale is not installed).
bool IsYes(const char* answer, const char* yesExpression);

}  // namespace partexa::cli
