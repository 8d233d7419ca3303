// Checksums and recovery pieces beside a piece set: NAME.sha256 and NAME.R01,
// NAME.R02, ... written after a split, used to check a set piece by piece
// and to rebuild lost or damaged pieces. The classic pieces are untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"

namespace partexa {

// How many recovery pieces a split writes: N per group, or P % of the data
// pieces of a group (at least one).
struct RecoveryAmount {
  enum class Kind { None, Count, Percent };
  Kind kind = Kind::None;
  int value = 0;
};
// "N" (1 to 254) or "P%" (1 to 100); nullopt otherwise.
std::optional<RecoveryAmount> ParseRecoveryAmount(std::string_view text);

struct ProtectOutcome {
  std::string ChecksumPath;
  std::vector<std::string> RecoveryPaths;
  uint32_t GroupCount = 0;
  uint32_t DataPerGroup = 0;    // in the largest group
  uint32_t ParityPerGroup = 0;  // in every group
};

// Writes NAME.sha256 and, with an amount, the recovery pieces of the set
// whose first piece is `firstPiecePath`, made from `sourcePath`. Files of an
// earlier set of the same name are removed first. Each file is written
// under a temporary name and renamed into place. PieceSetError on failure
// (Refused for a set too large for recovery pieces).
ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::string& sourcePath,
                               RecoveryAmount amount, ProgressSink* progress);
// The same for a set whose source cannot be read again (cut from a stream):
// `sourceDigest` is the source's SHA-256, taken as it passed
// (SplitOutcome::SourceDigest).
ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::array<uint8_t, 32>& sourceDigest,
                               RecoveryAmount amount, ProgressSink* progress);

// Makes the checksum file and recovery pieces while a split writes the
// pieces: set as the split's observer, then Finish() once the split is done.
// Each piece's digest, the source's (for a set that holds the source as it
// is) and the recovery data are computed from the bytes as they pass; when
// the recovery data of a group would not fit in memory (kInlineParityBudget),
// Finish() works through the pieces in stripes.
class SetProtector : public PieceObserver {
 public:
  static constexpr uint64_t kInlineParityBudget = uint64_t{256} << 20;
  // `pieceFolder`: where the split writes the pieces; empty for the
  // source's own folder.
  SetProtector(std::string sourcePath, RecoveryAmount amount, const std::string& pieceFolder = std::string());
  ~SetProtector() override;
  SetProtector(const SetProtector&) = delete;
  SetProtector& operator=(const SetProtector&) = delete;

  // Refuses (PieceSetError) a set too large for recovery pieces.
  void OnSet(const SetSummary& set, int64_t blockSize) override;
  void OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool header) override;
  void OnPieceEnd(int32_t index) override;
  bool WantsDataStream() const override;
  void OnDataBytes(const uint8_t* bytes, std::size_t size) override;
  // Writes the recovery pieces and the checksum file of the set just split.
  ProtectOutcome Finish(const std::string& firstPiecePath, ProgressSink* progress);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Deletes the checksum file and the recovery pieces that an earlier set
// named `sourceName` left in `folder` (only files that are ours: recovery
// pieces by their signature, a checksum file naming only that set's files).
void RemoveSetProtection(const std::string& folder, const std::string& sourceName);

enum class PieceState { Good, Unchecked, Missing, Damaged };

struct PieceStatus {
  std::string Path;       // as found, or as looked for when missing
  bool Recovery = false;  // NAME.R<Number> rather than NAME.D<Number>
  uint32_t Number = 0;
  uint32_t Group = 0;     // 0-based; with recovery pieces only
  PieceState State = PieceState::Unchecked;
  std::string Why;        // for Damaged, in English
  Wording WhyWords;       // the same, to be worded in the user's language
};

struct GroupStatus {
  uint32_t First = 0;        // 0-based index of its first data piece
  uint32_t DataCount = 0;
  uint32_t ParityCount = 0;
  uint32_t Bad = 0;          // missing or damaged pieces, data and recovery
  bool Repairable() const { return Bad <= ParityCount; }
};

struct SetStatus {
  bool HasChecksums = false;  // digests from recovery pieces or the checksum file
  bool HasRecovery = false;   // sound recovery pieces of this set
  std::string ChecksumSource;  // what gave the digests
  std::vector<PieceStatus> Data, Recovery;
  std::vector<GroupStatus> Groups;
  std::vector<std::string> Notes;  // files not used, and why (in English)
  std::vector<Wording> NoteWords;  // the same, to be worded in the user's language

  std::vector<const PieceStatus*> BadPieces() const;
  bool AllGood() const { return HasChecksums && BadPieces().empty(); }
  bool DataGood() const;
  // Something is bad and every group's recovery pieces suffice.
  bool CanRepair() const;
};

// Checks every piece against its recorded SHA-256 (from the recovery
// pieces, else from NAME.sha256). Without either, HasChecksums is false and
// nothing is read. PieceSetError (Refused) when piece names are ambiguous.
SetStatus CheckSetIntegrity(const std::string& firstPiecePath, ProgressSink* progress);

struct RepairOutcome {
  std::vector<std::string> Rebuilt;  // paths, in order
  SetStatus After;                   // every piece checked again
};
// Rebuilds every missing or damaged piece, data and recovery. Each is
// checked against its recorded SHA-256 before it is renamed into place.
// PieceSetError (DamagedData) naming every bad piece when the recovery
// pieces do not suffice, (Refused) when there are none; nothing is written.
// The errors naming the bad pieces are worded by `translate`.
RepairOutcome RepairPieceSet(const std::string& firstPiecePath, ProgressSink* progress,
                             Translator translate = EnglishText);

// What `info` tells without reading the pieces: the checksum file and the
// recovery pieces found (from the first sound recovery header).
struct ProtectionSummary {
  std::string ChecksumPath;         // empty when there is none
  uint32_t RecoveryFound = 0;       // recovery pieces present with a sound header
  uint32_t RecoveryCount = 0;       // 0: no sound recovery piece
  uint32_t DataCount = 0;
  uint32_t GroupCount = 0;
  uint32_t ParityPerGroup = 0;
  uint32_t LargestGroup = 0;        // data pieces
};
ProtectionSummary SummarizeProtection(const std::string& firstPiecePath);

// One line per bad piece ("  x.D02: missing"), separated by '\r'.
std::string DescribeBadPieces(const SetStatus& status, Translator translate = EnglishText);
// Why the recovery pieces cannot rebuild the bad pieces, or "".
std::string DescribeShortfall(const SetStatus& status, Translator translate = EnglishText);

// A join's first step: with checksums, rebuilds missing or damaged data
// pieces when the recovery pieces suffice (`rebuilt` names them). When they
// do not: JoinPieceMissing with `detail` naming every bad piece when a data
// piece is missing, otherwise PieceSetError (DamagedData) naming them; both
// worded by `translate`. `notes` (may be null) gets the notes about files of
// another set that were not used, worded by `translate` too.
JoinResult RepairBeforeJoin(const std::string& firstPiecePath, std::vector<std::string>& rebuilt,
                            std::string& detail, Translator translate = EnglishText,
                            std::vector<std::string>* notes = nullptr);

}  // namespace partexa
