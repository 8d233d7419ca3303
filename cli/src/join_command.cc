// partexa-cli join and test: both read a set, one writes the rebuilt file.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "common.h"
#include "messages.h"
#include "interrupt.h"
#include "password.h"
#include "progress.h"
#include "partexa/pieceset/staging.h"

namespace partexa::cli {

namespace {

// The bytes of a set's data, for the progress bar's rate: the header's
// packed size (0 when it cannot be read; the bar then shows no rate).
int64_t SetBytes(const std::string& firstPiece) {
  PieceSetDescription d;
  try {
    if (DescribePieceSet(firstPiece, d) == JoinOk) return d.Header.CutSize;
  } catch (const PieceSetError&) {
  }
  return 0;
}

int JoinOrTest(const Invocation& inv, bool writing) {
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(inv.options, false, password, given); status >= 0) return status;
  CliPasswordPrompt prompt(password, given);
  const std::string& path = inv.operand;
  TerminalProgress bar(writing ? std::vector<std::string>{"joining", "unpacking"}
                               : std::vector<std::string>{"reading", "checking"},
                       SetBytes(path));
  ProgressSink* progress = !inv.options.Has("quiet") && ::isatty(STDERR_FILENO) ? &bar : nullptr;
  try {
    JoinOutcome outcome;
    if (writing) {
      outcome = JoinPieceSet(path, &prompt, &CommandCancel(), progress);
    } else {
      outcome.Result = TestPieceSet(path, &prompt, &CommandCancel(), progress);
    }
    bar.Finish();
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
    bar.Finish();
    PrintError(e.what());
    return kExitFailure;
  }
}

}  // namespace

int RunJoin(const Invocation& inv) { return JoinOrTest(inv, true); }
int RunTest(const Invocation& inv) { return JoinOrTest(inv, false); }

}  // namespace partexa::cli
