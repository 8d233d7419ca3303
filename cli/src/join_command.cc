// partexa-cli join and test: both read a set, one writes the rebuilt file.
#include <cstdio>
#include <string>

#include "commands.h"
#include "common.h"
#include "messages.h"
#include "password.h"
#include "recovery_commands.h"

namespace partexa::cli {

namespace {

int JoinOrTest(const Invocation& inv, bool writing) {
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(inv.options, false, password, given); status >= 0) return status;
  CliPasswordPrompt prompt(password, given);
  const std::string& path = inv.operand;
  bool verified = false;
  if (!writing) {
    if (const int status = CheckPiecesForTest(path, inv.options.Has("quiet"), verified); status >= 0) return status;
  }
  try {
    JoinOutcome outcome;
    if (writing) {
      outcome = JoinPieceSet(path, &prompt, !inv.options.Has("no-repair"));
      PrintRebuilt(outcome.Rebuilt);
    } else {
      outcome.Result = TestPieceSet(path, &prompt);
    }
    if (outcome.Result != JoinOk) {
      std::string message = outcome.Result == JoinPieceMissing ? MissingPiecesMessage(path) : JoinMessage(outcome.Result);
      if (outcome.Result == JoinPieceMissing && !outcome.Report.empty()) message += "\r" + outcome.Report;
      PrintError(message);
      return outcome.Result;
    }
    if (writing) {
      std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    } else {
      std::printf("%s\n", SoundSetLine(path, verified).c_str());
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
