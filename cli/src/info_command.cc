// partexa-cli info: what can be told of a set without decoding it.
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "recovery_commands.h"
#include "common.h"
#include "i18n.h"
#include "messages.h"
#include "output.h"

namespace partexa::cli {

namespace {

// The name of a container level code.
std::string LevelCodeName(uint8_t code) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (StagingLevelTable[i] == code) return kLevelNames[i];
  return "unknown";
}

void PrintInfoJson(const Invocation& inv, const PieceSetDescription& d) {
  const SetHeader& h = d.Header;
  JsonObject json = JsonHead(inv);
  json.Add("first_piece", inv.operand).Add("piece_count", h.PieceCount).Add("size", int64_t{h.SourceSize});
  json.Add("data_size", int64_t{h.CutSize}).Add("extended", h.Extended).Add("compressed", h.Compressed != 0);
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
    json.Raw("container", "null");
  }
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

// The header's lines: sizes, packing, password and segments.
void PrintHeader(const std::string& path, const SetHeader& h) {
  std::printf("Piece set:   %s\n", path.c_str());
  if (h.Extended) std::printf("Header:      extended, version %u\n", static_cast<unsigned>(h.Version));
  std::printf("Pieces:      %d\n", h.PieceCount);
  std::printf("Source size: %lld bytes\n", static_cast<long long>(h.SourceSize));
  std::printf("Cut size:    %lld bytes\n", static_cast<long long>(h.CutSize));
  if (h.Extended) std::printf("Block size:  %lld bytes\n", static_cast<long long>(h.BlockSize));
  std::printf("Compressed:  %s\n", h.Compressed ? "yes" : "no");
  std::printf("Password:    %s\n", h.HasPassword ? "yes" : "no");
  for (std::size_t i = 0; i < h.Segments.size(); ++i) {
    std::printf("Segment %zu:   %lld bytes packed into %lld\n", i + 1, static_cast<long long>(h.Segments[i].PlainSize),
                static_cast<long long>(h.Segments[i].StoredSize));
  }
}

void PrintContainer(const PieceSetDescription& d) {
  if (d.Container) {
    const ContainerDescription& c = *d.Container;
    if (c.IsContainer) {
      std::printf("Container:   level %s (code %u), block size %d bytes, %d blocks, %s\n",
                  LevelCodeName(c.Level).c_str(), static_cast<unsigned>(c.Level), c.BlockSize, c.BlockCount,
                  c.Protected ? "protected" : "not protected");
    } else {
      std::printf("Container:   none (the data is stored as it is, without checksums)\n");
    }
  } else if (d.Header.Compressed) {
    std::printf("Container:   unknown (the first pieces cannot be read)\n");
  }
}

// The pieces present with their sizes, then the missing ones.
void PrintPieces(const PieceSetDescription& d) {
  std::string missing;
  std::printf("Pieces present:\n");
  for (const PieceDescription& p : d.Pieces) {
    if (p.Present && p.Expected >= 0) {
      std::printf("  %s  %lld bytes, expected %lld%s\n", p.Path.c_str(), static_cast<long long>(p.Size),
                  static_cast<long long>(p.Expected), p.Size == p.Expected ? "" : " (wrong size: damaged)");
    } else if (p.Present) {
      std::printf("  %s  %lld bytes\n", p.Path.c_str(), static_cast<long long>(p.Size));
    } else {
      missing += "  " + p.Path + "\n";
    }
  }
  if (!missing.empty()) std::printf("Pieces missing:\n%s", missing.c_str());
  if (d.Truncated) {
    std::printf("(only the first %d of %d pieces were examined)\n", kMaxDescribedPieces, d.Header.PieceCount);
  }
}

}  // namespace

int RunInfo(const Invocation& inv) {
  const std::string& path = inv.operand;
  PieceSetDescription d;
  try {
    if (DescribePieceSet(path, d) != JoinOk) {
      JsonObject extra;
      if (const std::optional<std::string> first = FirstPieceOf(path)) extra.Add("first_piece", *first);
      return Fail(inv, JoinNotPieceSet, NotFirstPieceMessage(path), extra);
    }
  } catch (const PieceSetError& e) {
    return Fail(inv, kExitFailure, TrError(e));
  }
  if (Json(inv)) {
    PrintInfoJson(inv, d);
    return 0;
  }
  if (Quiet(inv)) return 0;  // the exit status tells whether it is a set
  PrintHeader(path, d.Header);
  PrintContainer(d);
  PrintPieces(d);
  PrintProtectionInfo(path);
  return 0;
}

}  // namespace partexa::cli
