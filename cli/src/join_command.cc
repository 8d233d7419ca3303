// partexa-cli join and test: both read a set, one writes the rebuilt file.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "answer.h"
#include "cli_texts.h"
#include "commands.h"
#include "common.h"
#include "i18n.h"
#include "messages.h"
#include "output.h"
#include "password.h"
#include "recovery_commands.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/replace.h"
#include "interrupt.h"
#include "progress.h"
#include "standard_output.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

namespace {

// The failure of a join or a test that gave a result code.
// `report`: with JoinPieceMissing after a repair that could not save the
// set, every bad piece.
int ResultFailure(const Invocation& inv, JoinResult result, const std::string& report = std::string()) {
  const std::string& path = inv.operand;
  JsonObject extra;
  std::string message;
  switch (result) {
    case JoinPieceMissing: {
      // After a repair that could not be done the report names every bad
      // piece, the missing ones among them.
      message = report.empty() ? MissingPiecesMessage(path) : JoinMessage(result) + "\r" + report;
      int total = 0;
      std::vector<std::string> names;
      for (const std::string& name : MissingPieces(path, total)) names.push_back(JsonString(name));
      extra.Raw("missing", JsonArray(names)).Add("missing_count", int32_t{total});
      break;
    }
    case JoinNotPieceSet:
      message = NotFirstPieceMessage(path);
      break;
    default:
      message = JoinMessage(result);
  }
  return Fail(inv, result, message, extra);
}

// The replace question on the terminal, as gunzip asks it; the answer is
// read as the user's language reads it, and y or Y is yes in every language.
class TerminalReplaceQuestion : public ReplaceQuestion {
 public:
  bool AskReplace(const std::string& target) override {
    std::fprintf(stderr, "%s: %s", kProgram, FillText(Translate(msg::kReplaceQuestion), {target}).c_str());
    std::fflush(stderr);
    char answer[16] = {};
    return std::fgets(answer, sizeof answer, stdin) != nullptr && IsYes(answer, Translate(msg::kYesExpression));
  }
};

// Whether the join may replace an existing file at `target` (replace.h):
// --force, a yes on the terminal, otherwise not. Gives -1 to go on, or an
// exit status.
int MayReplace(const Invocation& inv, const std::string& target, bool& replace) {
  TerminalReplaceQuestion terminal;
  const bool canAsk = ::isatty(STDIN_FILENO) && !Json(inv);
  replace = false;
  switch (DecideReplace(inv.operand, target, inv.options.Has("force"), canAsk ? &terminal : nullptr)) {
    case ReplaceDecision::Join:
      return -1;
    case ReplaceDecision::Replace:
      replace = true;
      return -1;
    case ReplaceDecision::Declined:
      return Fail(inv, kExitFailure, FillText(Translate("%s: not replaced"), {target}));
    case ReplaceDecision::Refused:
      break;
  }
  return Fail(inv, kExitFailure,
              FillText(Translate("%s: the file exists; give --force to replace it, or --output-dir DIR to write "
                                 "elsewhere"),
                       {target}));
}

// The progress line of a join or a test. The set's data is read in one
// pass, unpacked on the way for a packed set and checked against the set's
// checksums as it is read; its bytes are the header's cut size (none when
// the header cannot be read: the line then shows no bytes or speed). A join
// to standard output checks a set with checksums first; a join to a file
// does so only when a piece turns out bad, and then joins again.
TerminalProgress SetProgress(const std::string& firstPiece, bool writing, bool streaming) {
  PieceSetDescription d;
  try {
    if (DescribePieceSet(firstPiece, d) != JoinOk) d = PieceSetDescription{};
  } catch (const PieceSetError&) {
  }
  const bool packed = d.Header.Compressed != 0;
  const std::string pass = writing ? (packed ? "unpacking" : "joining") : (packed ? "checking" : "reading");
  std::vector<std::string> passes{pass};
  if (writing && HasChecksums(firstPiece)) {
    passes = streaming ? std::vector<std::string>{"checking", pass} : std::vector<std::string>{pass, "checking", pass};
  }
  return TerminalProgress(passes, {d.Header.CutSize});
}

// How a join ends after a failure once `out` (standard output, when the
// join writes there) has taken bytes: what went out cannot be taken back,
// and is said not to be the file.
void SayIncomplete(const std::optional<StandardOutput>& out) {
  if (out && out->Written() > 0) {
    PrintError(FillText(Translate(msg::kStdoutIncomplete), {std::to_string(out->Written())}));
  }
}

// The line `test` prints for a numbered set whose parts were all read.
std::string ForeignSoundLine(const std::string& path, const ForeignSet& set, const ForeignCheck& check) {
  const std::string parts = std::to_string(set.Parts.size());
  const unsigned long n = set.Parts.size();
  if (!check.Verified) {
    return SayCounted(msg::kForeignUnverified.singular, msg::kForeignUnverified.plural, n, {path, parts});
  }
  return SayCounted(msg::kForeignSound.singular, msg::kForeignSound.plural, n,
                    {path, parts, MethodName(set.Checksums->method), set.Checksums->Path});
}

// A numbered set made by another tool: its parts glued into NAME (join),
// or read through (test), checked against a checksum file that names them.
int JoinOrTestForeign(const Invocation& inv, bool writing, JoinRequest& request,
                      const std::optional<StandardOutput>& out) {
  const std::string& path = inv.operand;
  ForeignSet set;
  if (const int status = FindForeignOperand(inv, set); status >= 0) return status;
  if (set.MissingCount > 0) {
    std::vector<std::string> names;
    for (const std::string& name : set.Missing) names.push_back(JsonString(name));
    JsonObject extra;
    extra.Raw("missing", JsonArray(names)).Add("missing_count", set.MissingCount);
    return Fail(inv, JoinPieceMissing, JoinMessage(JoinPieceMissing) + "\r" + MissingPartsReport(set, Tr), extra);
  }
  if (writing && !out) {
    if (const int status = MayReplace(inv, JoinTarget(path, request.OutputFolder), request.Replace);
        status >= 0) {
      return status;
    }
  }
  TerminalProgress bar(std::vector<std::string>{writing ? "joining" : "reading"}, {set.Size()});
  ProgressSink* progress = !Quiet(inv) && !Json(inv) ? bar.Sink() : nullptr;
  try {
    JoinOutcome outcome;
    ForeignCheck check;
    if (writing) {
      outcome = JoinForeignSet(request, &CommandCancel(), progress);
      if (outcome.Result != JoinOk) {
        bar.Finish();
        return ResultFailure(inv, outcome.Result, outcome.Report);
      }
      check.Verified = !outcome.ChecksumPath.empty();
    } else {
      check = ReadForeignSet(set, nullptr, &CommandCancel(), progress);
    }
    bar.Finish();
    const std::string checksumPath = check.Verified ? set.Checksums->Path : std::string();
    if (Json(inv)) {
      JsonObject json = JsonHead(inv);
      json.Add("first_piece", path).Add("foreign", true);
      if (writing) json.Add("output", outcome.RebuiltPath);
      json.Add("size", set.Size()).Add("piece_count", static_cast<int64_t>(set.Parts.size()));
      json.Raw("pieces", JsonPieces(set.Parts));
      json.Add("checksum_file", checksumPath);
      json.Add("checksum_method", check.Verified ? MethodName(set.Checksums->method) : "");
      json.Add("verified", check.Verified);
      PrintJson(json);
    } else if (!Quiet(inv)) {
      if (out) {
        // A pipe's success is quiet; a person at the terminal sees the report.
        if (::isatty(STDERR_FILENO)) std::fputs(WithLineBreaks(outcome.Report).c_str(), stderr);
      } else if (writing) {
        std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
      } else {
        std::printf("%s\n", ForeignSoundLine(path, set, check).c_str());
      }
    }
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    const int status = Fail(inv, kExitFailure, TrError(e));
    SayIncomplete(out);
    return status;
  }
}

int JoinOrTest(const Invocation& inv, bool writing) {
  const std::string& path = inv.operand;
  JoinRequest request;
  request.FirstPiecePath = path;
  request.Words = Tr;
  // --stdout: the rebuilt bytes are the only thing standard output carries.
  const bool streaming = writing && inv.options.Has("stdout");
  std::optional<StandardOutput> out;
  if (streaming) {
    for (const char* option : {"json", "output-dir"}) {
      if (inv.options.Has(option)) {
        return Usage(FillText(Translate(msg::kStdoutWithOption), {std::string("--") + option}), "join");
      }
    }
    if (StandardOutputIsTerminal()) return Fail(inv, kExitFailure, Translate(msg::kStdoutIsTerminal));
    try {
      request.Output = &out.emplace().Stream();
    } catch (const FileError& e) {
      return Fail(inv, kExitFailure, ExceptionText(e, Tr));
    }
  }
  if (const std::optional<std::string> folder = inv.options.Value("output-dir")) {
    if (!IsFolder(*folder)) {
      return Fail(inv, kExitFailure, FillText(Translate("%s: no such folder (--output-dir)"), {*folder}));
    }
    request.OutputFolder = *folder;
  }
  ChosenFile chosen;
  if (const int status = ExamineOperand(inv, chosen); status >= 0) return status;
  if (chosen.kind == ChosenFile::Kind::ForeignSet) return JoinOrTestForeign(inv, writing, request, out);
  if (writing && !streaming) {
    if (const int status = MayReplace(inv, JoinTarget(path, request.OutputFolder), request.Replace);
        status >= 0) {
      return status;
    }
  }
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(inv.options, false, password, given); status >= 0) return status;
  CliPasswordPrompt prompt(password, given);
  request.Repair = !inv.options.Has("no-repair");
  bool verified = false;
  if (!writing) {
    if (const int status = CheckPiecesForTest(inv, verified); status >= 0) return status;
  }
  TerminalProgress bar = SetProgress(path, writing, streaming);
  ProgressSink* progress = !Quiet(inv) && !Json(inv) ? bar.Sink() : nullptr;
  try {
    JoinOutcome outcome;
    if (writing) {
      outcome = JoinPieceSet(request, &prompt, &CommandCancel(), progress);
      bar.Finish();
      for (const std::string& note : outcome.Notes) PrintNote(note);
      if (!Json(inv) && !Quiet(inv)) PrintRebuilt(outcome.Rebuilt, streaming ? stderr : stdout);
    } else {
      outcome.Result = TestPieceSet(path, &prompt, &CommandCancel(), progress, verified);
    }
    bar.Finish();
    if (outcome.Result != JoinOk) return ResultFailure(inv, outcome.Result, outcome.Report);
    if (Json(inv)) {
      PieceSetDescription d;
      DescribePieceSet(path, d);
      const SetHeader& h = d.Header;
      JsonObject json = JsonHead(inv);
      json.Add("first_piece", path);
      if (writing) {
        json.Add("output", outcome.RebuiltPath);
        // What proved the rebuilt bytes beyond the blocks' checksums.
        json.Add("pieces_verified", outcome.Checked.Pieces).Add("source_verified", outcome.Checked.Source);
        std::vector<std::string> rebuilt;
        for (const std::string& p : outcome.Rebuilt) rebuilt.push_back(JsonString(p));
        json.Raw("rebuilt", JsonArray(rebuilt));
      } else {
        json.Add("checksum_file_verified", verified);
      }
      json.Add("size", int64_t{h.SourceSize}).Add("level", LevelName(d));
      json.Add("compressed", h.Compressed != 0).Add("stored", IsStored(d)).Add("password", h.HasPassword != 0);
      json.Add("data_size", int64_t{h.CutSize}).Add("piece_count", h.PieceCount);
      std::vector<PieceFile> pieces;
      for (const PieceDescription& p : d.Pieces) pieces.push_back(PieceFile{p.Path, p.Size});
      json.Raw("pieces", JsonPieces(writing ? outcome.Pieces : pieces));
      // What was checked: the pieces' sizes always; the blocks' checksums
      // only in a container.
      json.Add("checksums", d.Container && d.Container->IsContainer);
      json.Add("blocks_checked", int32_t{d.Container && d.Container->IsContainer ? d.Container->BlockCount : 0});
      PrintJson(json);
    } else if (!Quiet(inv)) {
      if (streaming) {
        // A pipe's success is quiet; a person at the terminal sees the report.
        if (::isatty(STDERR_FILENO)) {
          std::fputs(WithLineBreaks(JoinReport(outcome, Tr, StoredSet(path))).c_str(), stderr);
        }
      } else if (writing) {
        std::fputs(WithLineBreaks(JoinReport(outcome, Tr, StoredSet(path))).c_str(), stdout);
      } else {
        std::printf("%s\n", SoundSetLine(path, verified).c_str());
      }
    }
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    const int status = Fail(inv, kExitFailure, TrError(e));
    SayIncomplete(out);
    return status;
  }
}

}  // namespace

int RunJoin(const Invocation& inv) { return JoinOrTest(inv, true); }
int RunTest(const Invocation& inv) { return JoinOrTest(inv, false); }

}  // namespace partexa::cli
