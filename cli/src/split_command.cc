// partexa-cli split: cuts a file into a piece set.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_texts.h"
#include "commands.h"
#include "common.h"
#include "i18n.h"
#include "messages.h"
#include "output.h"
#include "password.h"
#include "interrupt.h"
#include "progress.h"
#include "recovery_commands.h"
#include "size_option.h"
#include "partexa/pieceset/size_text.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa::cli {

namespace {

// A step's result when the command goes on (any other value is the exit
// status to stop with).
constexpr int kGoOn = -1;

std::optional<int64_t> ParseWholeBytes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the options ask of one split.
struct SplitPlan {
  SplitRequest request;
  std::string levelName = "raw";  // as --level gave it
  std::optional<RecoveryAmount> recovery;
  bool checksums = false;  // --checksums or --recovery
  bool passwordGiven = false;
  // Checksums and recovery data made as the pieces are written (a file cut
  // as it is, into pieces named after it); otherwise they are made from the
  // pieces once written.
  std::unique_ptr<SetProtector> protector;
};

bool FromStandardInput(const SplitRequest& request) { return request.SourceFd >= 0; }

// --size or --block-bytes.
int ReadBlockSize(const ParsedOptions& o, SplitRequest& request) {
  if (const std::optional<std::string> size = o.Value("size")) {
    const std::optional<int64_t> bytes = ParseSizeOption(*size);
    if (!bytes) {
      return Usage(Tr(texts::IllegalSize) + " (--size " + *size + ")\r" +
                       FillText(Translate(msg::kAcceptedSizes), {Translate(kSizeForms)}),
                   "split");
    }
    request.BlockSize = *bytes;
  } else if (const std::optional<std::string> blockBytes = o.Value("block-bytes")) {
    const std::optional<int64_t> bytes = ParseWholeBytes(*blockBytes);
    if (!bytes) return Usage(FillText(Translate(msg::kBlockBytesNumber), {*blockBytes}), "split");
    request.BlockSize = *bytes;
  } else if (const std::optional<std::string> pieces = o.Value("pieces")) {
    const std::optional<int64_t> count = ParseWholeBytes(*pieces);
    if (!count || *count < 1 || *count > std::numeric_limits<int32_t>::max()) {
      return Usage(FillText(Translate(msg::kPiecesNumber), {*pieces}), "split");
    }
    request.PieceCount = static_cast<int32_t>(*count);
  }
  return kGoOn;
}

// --level, and whether that level can carry the password asked for.
int ReadLevel(const ParsedOptions& o, SplitPlan& plan) {
  SplitRequest& request = plan.request;
  if (const std::optional<std::string> level = o.Value("level")) plan.levelName = *level;
  if (plan.levelName != "raw") {
    const auto* it = std::find(kLevelNames.begin(), kLevelNames.end(), plan.levelName);
    if (it == kLevelNames.end()) {
      return Usage(FillText(Translate(msg::kUnknownLevel), {plan.levelName}), "split");
    }
    request.Compress = true;
    request.LevelIndex = static_cast<uint8_t>(it - kLevelNames.begin());
  }
  if (PasswordOptionGiven(o) && (!request.Compress || StagingLevelTable[request.LevelIndex] == 0)) {
    return Usage(FillText(Translate(msg::kPasswordNeedsLevel), {plan.levelName}), "split");
  }
  return kGoOn;
}

int ReadRecovery(const ParsedOptions& o, SplitPlan& plan) {
  const std::optional<std::string> amount = o.Value("recovery");
  if (amount && !(plan.recovery = ParseRecoveryAmount(*amount))) {
    return Usage(FillText(Translate(msg::kRecoveryAmount), {*amount}), "split");
  }
  return kGoOn;
}

int ReadSplitPassword(const Invocation& inv, SplitPlan& plan) {
  if (const int status = ReadPassword(inv.options, true, plan.request.Password, plan.passwordGiven); status >= 0) {
    return status;
  }
  if (plan.passwordGiven && plan.request.Password.Empty()) {
    return Fail(inv, kExitFailure, Translate(msg::kPasswordEmpty));
  }
  return kGoOn;
}

int ReadOutputFolder(const Invocation& inv, SplitRequest& request) {
  if (const std::optional<std::string> folder = inv.options.Value("output-dir")) {
    if (!IsFolder(*folder)) {
      return Fail(inv, kExitFailure, FillText(Translate("%s: no such folder (--output-dir)"), {*folder}));
    }
    request.OutputFolder = *folder;
  }
  return kGoOn;
}

// SOURCE "-" is standard input, which needs --name; --name names the
// pieces of a file too.
int ReadSource(const Invocation& inv, SplitRequest& request) {
  const ParsedOptions& o = inv.options;
  request.SourcePath = inv.operand;
  if (const std::optional<std::string> name = o.Value("name")) request.SetName = *name;
  if (inv.operand != "-") return kGoOn;
  if (request.SetName.empty()) return Usage(Translate(msg::kStdinNeedsName), "split");
  if (o.Has("password-stdin")) return Usage(Translate(msg::kStdinCarriesData), "split");
  if (::isatty(STDIN_FILENO)) return Usage(Translate(msg::kStdinIsTerminal), "split");
  request.SourceFd = STDIN_FILENO;
  request.SourcePath = Translate(msg::kStandardInput);
  return kGoOn;
}

// Reads every option of split into `plan`, in the order its errors are
// reported.
int ReadSplitOptions(const Invocation& inv, SplitPlan& plan) {
  const ParsedOptions& o = inv.options;
  if (const int status = ReadSource(inv, plan.request); status != kGoOn) return status;
  if (const int status = ReadBlockSize(o, plan.request); status != kGoOn) return status;
  if (const int status = ReadLevel(o, plan); status != kGoOn) return status;
  if (const int status = ReadRecovery(o, plan); status != kGoOn) return status;
  if (const int status = ReadSplitPassword(inv, plan); status != kGoOn) return status;
  if (const int status = ReadOutputFolder(inv, plan.request); status != kGoOn) return status;
  plan.request.AllowSmallSet = true;
  plan.request.Cancel = &CommandCancel();
  plan.checksums = o.Has("checksums") || plan.recovery;
  if (!plan.checksums) return kGoOn;
  SplitRequest& request = plan.request;
  // The pieces take their names with the checksum file and the recovery
  // pieces, in one commit.
  request.CommitLater = true;
  const bool packed = request.Compress && StagingLevelTable[request.LevelIndex] != 0;
  const bool namedAfterSource = request.SetName.empty() || request.SetName == ExtractFileName(request.SourcePath);
  if (FromStandardInput(request) || packed) {
    // A stream cannot be read again, a file being packed need not be: a
    // packed set's source digest is taken as it passes.
    request.DigestSource = true;
  } else if (namedAfterSource) {
    plan.protector = std::make_unique<SetProtector>(request.SourcePath, plan.recovery.value_or(RecoveryAmount{}),
                                                    request.OutputFolder);
    request.Observer = plan.protector.get();
  }
  return kGoOn;
}

// The checksum file and recovery pieces of the set just cut: made as it was
// cut, or else from its pieces (with the digest taken of a stream).
int ProtectSet(const Invocation& inv, SplitPlan& plan, const SplitOutcome& outcome, ProtectOutcome& protection) {
  const std::string& first = outcome.Pieces.front().Path;
  const RecoveryAmount amount = plan.recovery.value_or(RecoveryAmount{});
  const bool recovery = plan.recovery.has_value();
  // The pieces, staged: what is made here takes its name with them.
  SetTransaction& pieces = *outcome.Pending;
  if (plan.protector) return ProtectAfterSplit(inv, *plan.protector, first, recovery, pieces, protection);
  return ProtectAfterSplit(inv, recovery, pieces, protection, [&](ProgressSink* progress) {
    if (plan.request.DigestSource) {
      return ProtectPieceSet(first, outcome.SourceDigest, amount, progress, &CommandCancel(), &pieces);
    }
    return ProtectPieceSet(first, plan.request.SourcePath, amount, progress, &CommandCancel(), &pieces);
  });
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& t : texts) quoted.push_back(JsonString(t));
  return JsonArray(quoted);
}

// A set stored as it is through the container (--level none), as its
// header says (data that looks like a container is marked unpacked).
bool StoredSplit(const SplitPlan& plan, const SplitOutcome& outcome) {
  return plan.levelName == "none" && outcome.Header.Compressed != 0;
}

void PrintSplitJson(const Invocation& inv, const SplitPlan& plan, const SplitOutcome& outcome,
                    const ProtectOutcome& protection) {
  const SetSummary& h = outcome.Header;
  JsonObject json = JsonHead(inv);
  json.Add("source", inv.operand).Add("source_size", int64_t{h.SourceSize});
  if (!plan.request.SetName.empty()) json.Add("name", plan.request.SetName);
  json.Add("level", plan.levelName).Add("block_size", outcome.BlockSize);
  json.Add("compressed", h.Compressed != 0).Add("stored", StoredSplit(plan, outcome));
  json.Add("password", h.HasPassword != 0);
  json.Add("data_size", int64_t{h.CutSize}).Add("piece_count", h.PieceCount);
  json.Raw("pieces", JsonPieces(outcome.Pieces));
  json.Raw("stale_pieces", JsonStrings(outcome.StalePieces));
  if (plan.checksums) {
    json.Add("checksum_file", protection.ChecksumPath);
    json.Raw("recovery_pieces", JsonStrings(protection.RecoveryPaths));
  }
  PrintJson(json);
}

void WarnOfStalePieces(const std::vector<std::string>& stale) {
  if (stale.empty()) return;
  std::string names;
  for (const std::string& p : stale) names += "\r  " + p;
  PrintError(Translate(msg::kStalePieces) + names);
}

// Cuts the set, writes its checksums and recovery pieces, and reports.
int CutAndReport(const Invocation& inv, SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  // A stream's length is not known: its progress is the bytes read.
  TerminalProgress bar(request.Compress && !FromStandardInput(request),
                       FromStandardInput(request) ? 0 : FileSizeOf(request.SourcePath));
  const bool showProgress = !Quiet(inv) && ::isatty(STDERR_FILENO);
  try {
    const SplitOutcome outcome = SplitFile(request, showProgress ? &bar : nullptr);
    bar.Finish();
    if (outcome.Result != SplitOk) return Fail(inv, outcome.Result, SplitMessage(outcome.Result));
    ProtectOutcome protection;
    if (plan.checksums) {
      if (const int status = ProtectSet(inv, plan, outcome, protection); status != 0) return status;
    }
    if (Json(inv)) {
      PrintSplitJson(inv, plan, outcome, protection);
    } else if (!Quiet(inv)) {
      const std::string named = FromStandardInput(request) ? request.SetName : inv.operand;
      const std::string report =
          SplitReport(named, request.Compress && outcome.Header.Compressed != 0, plan.passwordGiven, outcome, Tr,
                      StoredSplit(plan, outcome));
      std::fputs(WithLineBreaks(report).c_str(), stdout);
      if (plan.checksums) PrintProtection(protection);
    }
    WarnOfStalePieces(outcome.StalePieces);
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, kExitFailure, TrError(e));
  }
}

}  // namespace

std::string LevelListing() {
  std::string list = "raw\n";
  for (const char* name : kLevelNames) list += std::string(name) + "\n";
  return list;
}

std::string SizePresetListing() {
  std::string list;
  for (const SizePreset& p : SizePresets()) {
    std::string name = p.Name;
    name.resize(10, ' ');
    list += name + std::to_string(p.Bytes) + "\n";
  }
  return list;
}

int RunSplit(const Invocation& inv) {
  SplitPlan plan;
  if (const int status = ReadSplitOptions(inv, plan); status != kGoOn) return status;
  return CutAndReport(inv, plan);
}

}  // namespace partexa::cli
