// Compressed staging: packing a source into a temporary container before it
// is cut, and unpacking the glued pieces of a compressed set. The checks and
// descriptions built on them are in inspection.h, the password rules in
// passwords.h (both included here for the callers of all three).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/inspection.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/passwords.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/stream.h"

namespace partexa {

class TPLXBaseStream;
class CancelToken;

// The splitter's level index (0..12) to a container level code, by method
// from fastest to strongest: none, zlib x3, bzip2 x3, PPM x3 (the classic
// ten), then the modern zstd x3.
inline constexpr int kStagingLevelCount = 13;
extern const std::array<uint8_t, kStagingLevelCount> StagingLevelTable;
// The index of a level code in StagingLevelTable (kStagingLevelCount when
// the code is not there): callers name the level they mean, never a
// position in the table.
uint8_t StagingLevelIndex(uint8_t levelCode);

// Carries the container's progress events to a sink.
class TObjProc {
 public:
  explicit TObjProc(ProgressSink* sink) : Sink(sink) {}
  // Sets the sink to the percentage taken to the nearest whole number and
  // shows it at once.
  void StagingProgressHandler(TPLXBaseStream* sender, double percent);

  ProgressSink* Sink;  // may be null
};

// Packs the source into a new temporary container at StagingLevelTable
// [levelIndex], protected when `password` (code page 1252 bytes) is not
// empty, and gives its path. The file has a unique name of its own in the
// private temporary folder; the caller deletes it. Progress runs 0..100
// while packing, then the sink is set back to 0. On failure nothing is left
// behind (PieceSetError).
// `cancel` (may be null) is checked at every step of the packing; a
// cancelled packing throws OperationCancelled.
std::string StageSource(const std::string& sourcePath, uint8_t levelIndex, const std::string& password,
                        ProgressSink* sink, const CancelToken* cancel = nullptr);

// What unpacking a glued set is checked against: the size the source had,
// whether the set says it is protected, and where each byte of the glued
// file came from (to name the piece of a damaged block). All optional.
struct UnstageExpectations {
  std::optional<int64_t> SourceSize;
  bool Protected = false;
  const LocatedPieceSet* Pieces = nullptr;
  // Where the glued file starts in the set's data (a segment of a large
  // packed set starts after the segments before it).
  int64_t DataOffset = 0;
  const CancelToken* Cancel = nullptr;  // checked at every block; may be null
  ProgressSink* Progress = nullptr;     // 0..100 over the blocks; may be null
};

enum class UnstageOutcome { Done, OpenFailed };

// Opens the glued file as a container with `password` (code page 1252
// bytes; empty for none) and writes its plain content onto `out` (null:
// decodes and checks only). With a password, a failed password check
// gives OpenFailed (a wrong password, or a damaged check block and a
// damaged first block: the two cannot be told apart), unless the container
// header is shown to be damaged (a field shown to be wrong, or a first
// block that the password opens), which is DamagedData. The chain of blocks must be complete, the plain size as
// expected, a protected set must hold an encrypted container, and every
// block must decode with its size and CRC: otherwise PieceSetError
// (DamagedData) naming the block and, when known, its piece. A glued file
// that is not a container is plain data and copied as it is.
UnstageOutcome UnstageContainer(const std::string& joinedPath, const std::string& password, ByteStream* out,
                                const UnstageExpectations& expect = {});

// The same, writing the rebuilt file at `rebuiltPath`: under a unique name
// beside it, renamed over it once complete, so that a failure leaves an
// existing file untouched.
UnstageOutcome UnstageContainer(const std::string& joinedPath, const std::string& password,
                                const std::string& rebuiltPath);

}  // namespace partexa
