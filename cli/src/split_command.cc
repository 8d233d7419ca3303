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
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa::cli {

namespace {

std::optional<int64_t> ParseWholeBytes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int RunSplit(const Invocation& inv) {
  const ParsedOptions& o = inv.options;
  SplitRequest request;
  request.SourcePath = inv.operand;
  if (const std::optional<std::string> size = o.Value("size")) {
    const std::optional<int64_t> bytes = ParseSizeOption(*size);
    if (!bytes) {
      return Usage(Tr(texts::IllegalSize) + " (--size " + *size + ")\rAccepted sizes: " + kSizeForms + ".", "split");
    }
    request.BlockSize = *bytes;
  } else if (const std::optional<std::string> blockBytes = o.Value("block-bytes")) {
    const std::optional<int64_t> bytes = ParseWholeBytes(*blockBytes);
    if (!bytes) return Usage("--block-bytes takes a whole number of bytes: " + *blockBytes, "split");
    request.BlockSize = *bytes;
  }
  const std::optional<std::string> level = o.Value("level");
  if (level && *level != "raw") {
    const auto* it = std::find(kLevelNames.begin(), kLevelNames.end(), *level);
    if (it == kLevelNames.end()) {
      return Usage("unknown level: " + *level +
                       " (raw, none, zlib-fast, zlib-normal, zlib-max, bzip2-fast, bzip2-normal, bzip2-max, "
                       "ppm-fast, ppm-normal, ppm-max)",
                   "split");
    }
    request.Compress = true;
    request.LevelIndex = static_cast<uint8_t>(it - kLevelNames.begin());
  }
  if (PasswordOptionGiven(o) && (!request.Compress || StagingLevelTable[request.LevelIndex] == 0)) {
    return Usage("a password needs a packing level (zlib-*, bzip2-* or ppm-*): a set at level '" +
                     level.value_or("raw") + "' cannot be protected",
                 "split");
  }
  std::optional<RecoveryAmount> recovery;
  if (const std::optional<std::string> amount = o.Value("recovery"); amount && !(recovery = ParseRecoveryAmount(*amount))) {
    return Usage("--recovery takes a count of pieces per group (1 to 254) or a percentage (1% to 100%): " + *amount,
                 "split");
  }
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(o, true, password, given); status >= 0) return status;
  if (given && password.Empty()) {
    return Fail(inv, kExitFailure, "the password is empty; give one, or split without a password option");
  }
  request.Password = password;

  if (const std::optional<std::string> folder = o.Value("output-dir")) {
    if (!IsFolder(*folder)) return Fail(inv, kExitFailure, *folder + ": no such folder (--output-dir)");
    request.OutputFolder = *folder;
  }
  request.AllowSmallSet = true;

  request.Cancel = &CommandCancel();
  // Checksums and recovery data are made as the pieces are written.
  std::unique_ptr<SetProtector> protector;
  if (o.Has("checksums") || recovery) {
    protector = std::make_unique<SetProtector>(request.SourcePath, recovery.value_or(RecoveryAmount{}),
                                                 request.OutputFolder);
    request.Observer = protector.get();
  }
  TerminalProgress bar(request.Compress, FileSizeOf(request.SourcePath));
  const bool showProgress = !o.Has("quiet") && ::isatty(STDERR_FILENO);
  try {
    const SplitOutcome outcome = SplitFile(request, showProgress ? &bar : nullptr);
    bar.Finish();
    if (outcome.Result != SplitOk) return Fail(inv, outcome.Result, SplitMessage(outcome.Result));
    ProtectOutcome protection;
    if (protector) {
      if (const int status =
              ProtectAfterSplit(inv, *protector, outcome.Pieces.front().Path, recovery.has_value(), protection);
          status != 0) {
        return status;
      }
    }
    if (Json(inv)) {
      const SetSummary& h = outcome.Header;
      JsonObject json = JsonHead(inv);
      json.Add("source", inv.operand).Add("source_size", int64_t{h.SourceSize});
      json.Add("level", level.value_or("raw")).Add("block_size", request.BlockSize);
      json.Add("compressed", h.Compressed != 0).Add("password", h.HasPassword != 0);
      json.Add("data_size", int64_t{h.CutSize}).Add("piece_count", h.PieceCount);
      json.Raw("pieces", JsonPieces(outcome.Pieces));
      std::vector<std::string> stale;
      for (const std::string& p : outcome.StalePieces) stale.push_back(JsonString(p));
      json.Raw("stale_pieces", JsonArray(stale));
      if (protector) {
        json.Add("checksum_file", protection.ChecksumPath);
        std::vector<std::string> recoveryPieces;
        for (const std::string& p : protection.RecoveryPaths) recoveryPieces.push_back(JsonString(p));
        json.Raw("recovery_pieces", JsonArray(recoveryPieces));
      }
      PrintJson(json);
    } else if (!Quiet(inv)) {
      const std::string report = SplitReport(inv.operand, request.Compress, given, outcome, Tr);
      std::fputs(WithLineBreaks(report).c_str(), stdout);
      if (protector) PrintProtection(protection);
    }
    if (!outcome.StalePieces.empty()) {
      std::string names;
      for (const std::string& p : outcome.StalePieces) names += "\r  " + p;
      PrintError("pieces of an older, longer set of this name remain; they are not part of the new set and "
                 "may be removed:" + names);
    }
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, kExitFailure, e.what());
  }
}

}  // namespace partexa::cli
