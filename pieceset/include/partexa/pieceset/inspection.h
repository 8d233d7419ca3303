// Looking at a set without rebuilding it: testing every piece and block as
// a join would, and describing what its headers say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"

namespace partexa {

class CancelToken;

// Checks a whole set as a join would, without writing a rebuilt file: every
// piece present with the sizes the header gives, and for a compressed set
// every block decoded with its size and CRC. Gives the join's result codes;
// damage is PieceSetError (DamagedData) naming the piece or block.
// With `dataChecked` (every piece has just matched its recorded SHA-256,
// CheckSetIntegrity), a set stored as it is is not read again: its header
// and its pieces' sizes are checked.
JoinResult TestPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt,
                        const CancelToken* cancel = nullptr, ProgressSink* progress = nullptr,
                        bool dataChecked = false);

// What can be told of a set without decoding it.
struct PieceDescription {
  std::string Path;    // as looked for when missing
  bool Present = false;
  int64_t Size = -1;   // file size, header included for piece 1
  int64_t Expected = -1;  // the size an extended set's header gives it; -1 for a classic set
};
struct ContainerDescription {
  bool IsContainer = false;  // false: the set's data is plain bytes
  uint8_t Level = 0;
  int32_t BlockSize = 0;
  int32_t BlockCount = 0;
  bool Protected = false;
};
// A hostile header may claim billions of pieces: only so many are examined.
inline constexpr int32_t kMaxDescribedPieces = 100000;
struct PieceSetDescription {
  SetHeader Header;  // from the classic or the extended record
  std::vector<PieceDescription> Pieces;  // piece 1 first
  bool Truncated = false;                // PieceCount is above kMaxDescribedPieces
  // For a compressed set whose first bytes could be read.
  std::optional<ContainerDescription> Container;
};

// Reads the header of the chosen file, looks for every piece (present or
// not) and, for a compressed set, reads the container header from the
// start of the data. Pieces are looked for by the rule of PieceFinder.
// JoinNotPieceSet when the chosen file is not the first piece of a set;
// PieceSetError: Io when it cannot be read, Refused when several files
// match a piece's name.
JoinResult DescribePieceSet(const std::string& chosenPath, PieceSetDescription& description);

}  // namespace partexa
