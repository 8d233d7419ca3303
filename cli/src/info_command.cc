// partexa-cli info: what can be told of a set without decoding it.
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "cli_texts.h"
#include "commands.h"
#include "recovery_commands.h"
#include "common.h"
#include "i18n.h"
#include "messages.h"
#include "output.h"
#include "partexa/pieceset/foreign_set.h"

namespace partexa::cli {

namespace {

// The name of a container level code.
std::string LevelCodeName(uint8_t code) {
  // kLevelNames and StagingLevelTable run in parallel, so one index serves both; a level added to
  // one needs its entry at the same place in the other.
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (StagingLevelTable[i] == code) return kLevelNames[i];
  return "unknown";
}

void PrintInfoJson(const Invocation& inv, const PieceSetDescription& d) {
  const SetHeader& h = d.Header;
  JsonObject json = JsonHead(inv);
  json.Add("first_piece", inv.operand).Add("piece_count", h.PieceCount).Add("size", int64_t{h.SourceSize});
  json.Add("data_size", int64_t{h.CutSize}).Add("extended", h.Extended).Add("compressed", h.Compressed != 0);
  json.Add("stored", IsStored(d));
  json.Add("password", h.HasPassword != 0).Add("level", LevelName(d));
  if (d.Container && d.Container->IsContainer) {
    const ContainerDescription& c = *d.Container;
    json.Raw("container", JsonObject()
                              .Add("level_code", int32_t{c.Level})
                              .Add("block_size", c.BlockSize)
                              .Add("blocks", c.BlockCount)
                              .Add("protected", c.Protected)
                              .Text());
  } else {
    // Null stands for both cases that the text output tells apart: data without a container, and a
    // container that could not be determined.
    json.Raw("container", "null");
  }
  // One pass sorts the pieces into two lists: present ones with path and size, missing ones by
  // path alone.
  std::vector<PieceFile> present;
  std::vector<std::string> missing;
  for (const PieceDescription& p : d.Pieces) {
    if (p.Present) {
      present.push_back(PieceFile{p.Path, p.Size});
    } else {
      missing.push_back(JsonString(p.Path));
    }
  }
  json.Raw("pieces", JsonPieces(present)).Raw("missing", JsonArray(missing)).Add("truncated", d.Truncated);
  PrintJson(json);
}

// A line of info in the user's language (`english` is a printf format).
[[gnu::format(printf, 1, 2)]] void Line(const char* english, ...) {
  std::va_list args;
  va_start(args, english);
  // The translation itself is the format, so each catalogue entry must keep the conversions of the
  // English text; the compiler checks only the English one against the arguments.
  std::vprintf(Translate(english), args);
  va_end(args);
}

// The same for a line that counts `n` (ngettext); the arguments follow.
void LineCounted(const msg::Counting& line, long long n, ...) {
  std::va_list args;
  va_start(args, n);
  // n only picks the form. It is not printed unless the caller passes it again among the arguments
  // that follow, as the size lines below do.
  std::vprintf(TranslatePlural(line.singular, line.plural, static_cast<unsigned long>(n)), args);
  va_end(args);
}

// The header's lines: sizes, packing, password and segments.
void PrintHeader(const std::string& path, const PieceSetDescription& d) {
  const SetHeader& h = d.Header;
  Line(msg::kInfoPieceSet, path.c_str());
  if (h.Extended) Line(msg::kInfoExtended, static_cast<unsigned>(h.Version));
  Line(msg::kInfoPieces, h.PieceCount);
  // The casts make the arguments long long, which %lld requires; nothing converts them to fit on
  // the way through a variable argument list.
  LineCounted(msg::kInfoSourceSize, h.SourceSize, static_cast<long long>(h.SourceSize));
  LineCounted(msg::kInfoCutSize, h.CutSize, static_cast<long long>(h.CutSize));
  if (h.Extended) Line(msg::kInfoBlockSize, static_cast<long long>(h.BlockSize));
  // The stored test comes first, so the header's flag decides only for a set that is not stored.
  Line(IsStored(d) ? msg::kInfoCompressedStored : h.Compressed ? msg::kInfoCompressedYes : msg::kInfoCompressedNo);
  Line(h.HasPassword ? msg::kInfoPasswordYes : msg::kInfoPasswordNo);
  for (std::size_t i = 0; i < h.Segments.size(); ++i) {
    Line(msg::kInfoSegment, i + 1, static_cast<long long>(h.Segments[i].PlainSize),
         static_cast<long long>(h.Segments[i].StoredSize));
  }
}

void PrintContainer(const PieceSetDescription& d) {
  // Four outcomes: a container, none, unknown for a compressed set, and no line at all when
  // nothing was found out about an uncompressed one.
  if (d.Container) {
    const ContainerDescription& c = *d.Container;
    if (c.IsContainer) {
      Line(msg::kInfoContainer, LevelCodeName(c.Level).c_str(), static_cast<unsigned>(c.Level), c.BlockSize,
           c.BlockCount, Translate(c.Protected ? msg::kInfoProtected : msg::kInfoNotProtected));
    } else {
      Line(msg::kInfoNoContainer);
    }
  } else if (d.Header.Compressed) {
    Line(msg::kInfoUnknownContainer);
  }
}

// The pieces present with their sizes, then the missing ones.
void PrintPieces(const PieceSetDescription& d) {
  // Collects the missing paths while the present ones are printed, so that one pass gives two
  // separate lists.
  std::string missing;
  Line(msg::kInfoPiecesPresent);
  for (const PieceDescription& p : d.Pieces) {
    // A negative Expected means there is no size to compare with; 0 is a size and is compared.
    if (p.Present && p.Expected >= 0) {
      LineCounted(msg::kInfoPieceExpected, p.Size, p.Path.c_str(), static_cast<long long>(p.Size),
                  static_cast<long long>(p.Expected),
           p.Size == p.Expected ? "" : Translate(msg::kInfoWrongSize));
    } else if (p.Present) {
      LineCounted(msg::kInfoPiecePresent, p.Size, p.Path.c_str(), static_cast<long long>(p.Size));
    } else {
      missing += "  " + p.Path + "\n";
    }
  }
  if (!missing.empty()) {
    Line(msg::kInfoPiecesMissing);
    std::fputs(missing.c_str(), stdout);
  }
  if (d.Truncated) Line(msg::kInfoTruncated, kMaxDescribedPieces, d.Header.PieceCount);
}

// A numbered set made by another tool: its parts, the missing ones and
// its checksum file.
int InfoForeign(const Invocation& inv) {
  const std::string& path = inv.operand;
  ForeignSet set;
  // A status of 0 or more ends the command with that status; below 0 the work goes on with the set
  // filled in.
  if (const int status = FindForeignOperand(inv, set); status >= 0) return status;
  // Missing may hold fewer names than MissingCount, so the total is taken from the number and not
  // from the list.
  const int64_t count = static_cast<int64_t>(set.Parts.size()) + set.MissingCount;
  if (Json(inv)) {
    JsonObject json = JsonHead(inv);
    json.Add("first_piece", path).Add("foreign", true).Add("piece_count", count).Add("size", set.Size());
    std::vector<std::string> missing;
    for (const std::string& m : set.Missing) missing.push_back(JsonString(m));
    json.Raw("pieces", JsonPieces(set.Parts)).Raw("missing", JsonArray(missing));
    json.Add("missing_count", set.MissingCount);
    json.Add("checksum_file", set.Checksums ? set.Checksums->Path : std::string());
    PrintJson(json);
    return 0;
  }
  // Comes after the JSON branch, so JSON is printed even in a quiet run.
  if (Quiet(inv)) return 0;
  Line(msg::kInfoForeignSet, path.c_str());
  Line(msg::kInfoForeignParts, static_cast<long long>(count));
  // The size is shown only for a set without gaps, since what the missing parts would add is not
  // known.
  if (set.MissingCount == 0) LineCounted(msg::kInfoSourceSize, set.Size(), static_cast<long long>(set.Size()));
  if (set.Checksums) {
    Line(msg::kInfoForeignChecksums, set.Checksums->Path.c_str(), MethodName(set.Checksums->method));
  } else if (set.MissingCount == 0) {
    Line(msg::kInfoForeignNoChecksums);
  }
  Line(msg::kInfoPiecesPresent);
  for (const PieceFile& p : set.Parts) {
    LineCounted(msg::kInfoPiecePresent, p.Size, p.Path.c_str(), static_cast<long long>(p.Size));
  }
  if (set.MissingCount > 0) {
    Line(msg::kInfoPiecesMissing);
    for (const std::string& m : set.Missing) std::printf("  %s\n", m.c_str());
    // With 150 parts missing and 100 of them named, the last line speaks for 50 more.
    const auto unnamed = set.MissingCount - static_cast<int64_t>(set.Missing.size());
    if (unnamed > 0) std::printf("  %s\n", FillText(Tr(texts::AndMore), {std::to_string(unnamed)}).c_str());
  }
  return 0;
}

}  // namespace

int RunInfo(const Invocation& inv) {
  const std::string& path = inv.operand;
  ChosenFile chosen;
  if (const int status = ExamineOperand(inv, chosen); status >= 0) return status;
  if (chosen.kind == ChosenFile::Kind::ForeignSet) return InfoForeign(inv);
  PieceSetDescription d;
  try {
    // Two kinds of failure: a result code other than JoinOk is reported with the status
    // JoinNotPieceSet, an exception with kExitFailure.
    if (DescribePieceSet(path, d) != JoinOk) return Fail(inv, JoinNotPieceSet, NotFirstPieceMessage(path));
  } catch (const PieceSetError& e) {
    return Fail(inv, kExitFailure, TrError(e));
  }
  if (Json(inv)) {
    PrintInfoJson(inv, d);
    return 0;
  }
  if (Quiet(inv)) return 0;  // the exit status tells whether it is a set
  PrintHeader(path, d);
  PrintContainer(d);
  PrintPieces(d);
  // Reached by the text output alone; JSON and quiet runs have returned by now.
  PrintProtectionInfo(path);
  return 0;
}

}  // namespace partexa::cli
