/*
 * Settles two things before a command does its work: the thread count and whether a split's source
 * is worth packing. PrepareParallelWork checks --threads first, so a bad number ends the command
 * before SampleGrows opens the source. The sample only leads to a notice: it neither changes the
 * level nor stops the split.
 */
#include "parallel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_texts.h"
#include "commands.h"
#include "i18n.h"
#include "common.h"
#include "partexa/container/levels.h"
#include "partexa/container/threads.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

const char* const kThreadsHelp =
    "worker threads that pack and unpack blocks (1 to\n1024; 1 works on one core). Default: one per\n"
    "online core, fewer when the workers would take more\nthan half the available memory (ppm-max needs\n"
    "about 100 MB per thread, zstd-max 225 MB). The\noutput is the same at every count";

namespace {

constexpr int kMaxThreads = 1024;

// Packs three slices of the source (start, middle, end) at `level`: true
// when they come out larger than they went in.
bool SampleGrows(const std::string& path, uint8_t level) {
  constexpr int32_t kSlice = 65536;
  try {
    FileStream in(path, fmOpenRead | fmShareDenyWrite);
    const int64_t size = in.GetSize();
    // From 262144 bytes on, the three slices cannot overlap: at that size they start at 0, 98304
    // and 196608.
    if (size < 4 * kSlice) return false;  // too small to matter
    int64_t plain = 0;
    int64_t packed = 0;
    std::vector<uint8_t> slice(kSlice);
    std::vector<uint8_t> payload;
    for (const int64_t at : {int64_t{0}, size / 2 - kSlice / 2, size - kSlice}) {
      in.Seek64(at, SeekOrigin::Beginning);
      in.ReadBuffer(slice.data(), kSlice);
      int32_t stored = 0;
      if (!CompressBuffer(slice.data(), kSlice, level, payload, stored)) return false;
      plain += kSlice;
      packed += stored;
    }
    // An equal size counts as growth: 196608 bytes in and 196608 out gives true.
    return packed >= plain;
  } catch (const std::exception&) {
    return false;  // the split itself reports what is wrong with the file
  }
}

}  // namespace

int PrepareParallelWork(const Invocation& inv) {
  if (const std::optional<std::string> text = inv.options.Value("threads")) {
    int threads = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), threads);
    // The whole text must be the number: "8x" parses as 8 but leaves `end` at the x, and a value
    // too large for int sets `ec`.
    if (text->empty() || ec != std::errc() || end != text->data() + text->size() || threads < 1 ||
        threads > kMaxThreads) {
      return Usage(FillText(Translate(msg::kThreadsNumber), {std::to_string(kMaxThreads), *text}), inv.command->name);
    }
    SetThreadCountSetting(threads);
  }
  if (std::string(inv.command->name) == "split") {
    const std::optional<std::string> level = inv.options.Value("level");
    const auto* it = level ? std::find(kLevelNames.begin(), kLevelNames.end(), *level) : kLevelNames.end();
    // Without --level, or with a name not in the table, the code is clNone and no sample is taken.
    const uint8_t code = it == kLevelNames.end() ? clNone : StagingLevelTable[static_cast<size_t>(it - kLevelNames.begin())];
    if (code != clNone && SampleGrows(inv.operand, code)) {
      PrintError(Translate(msg::kDoesNotCompress));
    }
  }
  return -1;
}

}  // namespace partexa::cli
