// The steps of a join that other commands reuse: finding the pieces of a set
// from its chosen first piece, checking their sizes, and gluing their data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "partexa/pieceset/piece_finder.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/platform/stream.h"

namespace partexa {

class CancelToken;

// A piece set as found on disk.
struct LocatedPieceSet {
  SetHeader Header;  // from the classic or the extended record
  std::vector<std::string> PiecePaths;  // [0] is the chosen file itself
  std::vector<int64_t> PieceSizes;      // file sizes, header included for piece 1
};

// Reads the header of the chosen file and finds every piece. Gives JoinOk,
// JoinNotPieceSet (shorter than the header, wrong signature, PieceCount
// below 1) or JoinPieceMissing (stops at the first missing piece).
// PieceSetError (Io) when the chosen file cannot be read, (DamagedData) when
// it starts with an extended header that fails its checks.
JoinResult LocatePieceSet(const std::string& chosenPath, LocatedPieceSet& set);

// The checks a set must pass before anything is written: every piece at
// most MaxBlockSize bytes (a classic set) or exactly the size its extended
// header gives it, the pieces' data exactly CutSize bytes, and CutSize
// equal to SourceSize and no password when the set is not compressed.
// PieceSetError (DamagedData) naming the piece concerned.
void CheckPieceSizes(const LocatedPieceSet& set);

// The size piece `index` (1-based, header included for piece 1) must have
// in an extended set: every piece but the last is one block. -1 for a
// classic set, whose header does not record its block size.
int64_t ExpectedPieceSize(const SetHeader& header, int32_t index);

// Copies `count` bytes of the set's data (the bytes after the header,
// piece after piece), from offset `from`, onto `out`. PieceSetError as
// GluePieces gives.
void GlueSetData(const LocatedPieceSet& set, int64_t from, int64_t count, ByteStream* out);

// Glues the data of every piece, in order, onto `out` (null: only reads and
// checks).
// Gives the number of bytes glued, always CutSize: a piece that changed
// since it was located, or a total that differs, is DamagedData.
// `cancel` (may be null) is checked before every piece; `progress` (may be
// null) goes from 0 to 100 as the pieces are glued.
int64_t GluePieces(const LocatedPieceSet& set, ByteStream* out, const CancelToken* cancel = nullptr,
                   ProgressSink* progress = nullptr);

}  // namespace partexa
