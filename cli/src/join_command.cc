// partexa-cli join and test: both read a set, one writes the rebuilt file.
#include <cstdio>
#include <string>

#include "commands.h"
#include "common.h"
#include "messages.h"
#include "password.h"

namespace partexa::cli {

namespace {

int JoinOrTest(const Invocation& inv, bool writing) {
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(inv.options, false, password, given); status >= 0) return status;
  CliPasswordPrompt prompt(password, given);
  const std::string& path = inv.operand;
  try {
    JoinOutcome outcome;
    if (writing) {
      outcome = JoinPieceSet(path, &prompt);
    } else {
      outcome.Result = TestPieceSet(path, &prompt);
    }
    if (outcome.Result != JoinOk) {
      PrintError(outcome.Result == JoinPieceMissing ? MissingPiecesMessage(path) : JoinMessage(outcome.Result));
      return outcome.Result;
    }
    if (writing) {
      std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    } else {
      std::printf("%s: the set is complete and sound\n", path.c_str());
    }
    return 0;
  } catch (const PieceSetError& e) {
    PrintError(e.what());
    return kExitFailure;
  }
}

}  // namespace

int RunJoin(const Invocation& inv) { return JoinOrTest(inv, true); }
int RunTest(const Invocation& inv) { return JoinOrTest(inv, false); }

}  // namespace partexa::cli
