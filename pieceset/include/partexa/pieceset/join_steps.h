// The steps of a join that other commands reuse: finding the pieces of a set
// from its chosen first piece, checking their sizes, and gluing their data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/stream.h"

namespace partexa {

class CancelToken;

// A piece set as found on disk.
struct LocatedPieceSet {
  PieceSetHeader Header;
  std::vector<std::string> PiecePaths;  // [0] is the chosen file itself
  std::vector<int64_t> PieceSizes;      // file sizes, header included for piece 1
};

// The file at `path`: the exact name when it exists, otherwise the one file
// of the same folder whose name matches without regard to (ASCII) case.
// Empty when there is none. PieceSetError (Refused) when several match.
std::string FindPieceFile(const std::string& path);

// Reads the header of the chosen file and finds every piece. Gives JoinOk,
// JoinNotPieceSet (shorter than the header, wrong signature, PieceCount
// below 1) or JoinPieceMissing (stops at the first missing piece).
// PieceSetError (Io) when the chosen file cannot be read.
JoinResult LocatePieceSet(const std::string& chosenPath, LocatedPieceSet& set);

// The checks a set must pass before anything is written: every piece at
// most MaxBlockSize bytes, the pieces' data exactly CutSize bytes, and
// CutSize equal to SourceSize and no password when the set is not compressed.
// PieceSetError (DamagedData) naming the piece concerned.
void CheckPieceSizes(const LocatedPieceSet& set);

// Glues the data of every piece, in order, onto `out` (null: only reads and
// checks). Appends one report line per piece to `report` when given.
// Gives the number of bytes glued, always CutSize: a piece that changed
// since it was located, or a total that differs, is DamagedData.
// `cancel` (may be null) is checked before every piece; `progress` (may be
// null) goes from 0 to 100 as the pieces are glued.
int64_t GluePieces(const LocatedPieceSet& set, ByteStream* out, std::string* report,
                   const CancelToken* cancel = nullptr, ProgressSink* progress = nullptr);

}  // namespace partexa
