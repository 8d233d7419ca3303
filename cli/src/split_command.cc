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

#include "commands.h"
#include "common.h"
#include "messages.h"
#include "password.h"
#include "progress.h"
#include "recovery_commands.h"
#include "partexa/platform/memory.h"

namespace partexa::cli {

namespace {

std::optional<int32_t> ParseWholeBytes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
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
    const std::optional<int64_t> bytes = BlockSizeFromMegabytesText(*size);
    if (!bytes) return Usage("El valor de Tamaño de los bloques es ILEGAL. (--size " + *size + ")", "split");
    if (*bytes > std::numeric_limits<int32_t>::max() || *bytes < std::numeric_limits<int32_t>::min()) {
      return Usage("block size out of range: --size " + *size + " (blocks are below 2048 MB)", "split");
    }
    request.BlockSize = static_cast<int32_t>(*bytes);
  } else if (const std::optional<std::string> blockBytes = o.Value("block-bytes")) {
    const std::optional<int32_t> bytes = ParseWholeBytes(*blockBytes);
    if (!bytes) return Usage("--block-bytes takes a whole number of bytes below 2147483648: " + *blockBytes, "split");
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
  if (given && password.text.empty()) {
    PrintError("the password is empty; give one, or split without a password option");
    return kExitFailure;
  }
  request.Password = password.text;
  struct WipeRequest {
    std::string& text;
    ~WipeRequest() { SecureWipe(text); }
  } wipe{request.Password};

  // Checksums and recovery data are made as the pieces are written.
  std::unique_ptr<SetProtector> protector;
  if (o.Has("checksums") || recovery) {
    protector = std::make_unique<SetProtector>(request.SourcePath, recovery.value_or(RecoveryAmount{}));
    request.Observer = protector.get();
  }
  TerminalProgress bar(request.Compress);
  const bool showProgress = !o.Has("quiet") && ::isatty(STDERR_FILENO);
  try {
    const SplitOutcome outcome = SplitFile(request, showProgress ? &bar : nullptr);
    bar.Finish();
    if (outcome.Result != SplitOk) {
      PrintError(SplitMessage(outcome.Result));
      return outcome.Result;
    }
    std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    if (!outcome.StalePieces.empty()) {
      std::string names;
      for (const std::string& p : outcome.StalePieces) names += "\r  " + p;
      PrintError("pieces of an older, longer set of this name remain; they are not part of the new set and "
                 "may be removed:" + names);
    }
    if (protector) return ProtectAfterSplit(*protector, request.SourcePath, recovery.has_value(), o.Has("quiet"));
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    PrintError(e.what());
    return kExitFailure;
  }
}

}  // namespace partexa::cli
