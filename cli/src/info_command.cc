// partexa-cli info: what can be told of a set without decoding it.
#include <cstdio>
#include <string>

#include "commands.h"
#include "recovery_commands.h"
#include "common.h"
#include "messages.h"

namespace partexa::cli {

namespace {

// The name of a container level code.
std::string LevelCodeName(uint8_t code) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (StagingLevelTable[i] == code) return kLevelNames[i];
  return "unknown";
}

}  // namespace

int RunInfo(const Invocation& inv) {
  const std::string& path = inv.operand;
  PieceSetDescription d;
  try {
    if (DescribePieceSet(path, d) != JoinOk) {
      PrintError(JoinMessage(JoinNotPieceSet));
      return JoinNotPieceSet;
    }
  } catch (const PieceSetError& e) {
    PrintError(e.what());
    return kExitFailure;
  }
  const PieceSetHeader& h = d.Header;
  std::printf("Piece set:   %s\n", path.c_str());
  std::printf("Pieces:      %d\n", h.PieceCount);
  std::printf("Source size: %d bytes\n", h.SourceSize);
  std::printf("Cut size:    %d bytes\n", h.CutSize);
  std::printf("Compressed:  %s\n", h.Compressed ? "yes" : "no");
  std::printf("Password:    %s\n", h.HasPassword ? "yes" : "no");
  if (d.Container) {
    const ContainerDescription& c = *d.Container;
    if (c.IsContainer) {
      std::printf("Container:   level %s (code %u), block size %d bytes, %d blocks, %s\n",
                  LevelCodeName(c.Level).c_str(), static_cast<unsigned>(c.Level), c.BlockSize, c.BlockCount,
                  c.Protected ? "protected" : "not protected");
    } else {
      std::printf("Container:   none (the data is stored as it is, without checksums)\n");
    }
  } else if (h.Compressed) {
    std::printf("Container:   unknown (the first pieces cannot be read)\n");
  }
  std::string missing;
  std::printf("Pieces present:\n");
  for (const PieceDescription& p : d.Pieces) {
    if (p.Present) {
      std::printf("  %s  %lld bytes\n", p.Path.c_str(), static_cast<long long>(p.Size));
    } else {
      missing += "  " + p.Path + "\n";
    }
  }
  if (!missing.empty()) std::printf("Pieces missing:\n%s", missing.c_str());
  if (d.Truncated) {
    std::printf("(only the first %d of %d pieces were examined)\n", kMaxDescribedPieces, h.PieceCount);
  }
  PrintProtectionInfo(inv.operand);
  return 0;
}

}  // namespace partexa::cli
