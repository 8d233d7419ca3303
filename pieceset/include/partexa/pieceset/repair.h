// Checksums and recovery pieces beside a piece set: NAME.sha256 and NAME.R01,
// NAME.R02, ... written when a set is split, used to check a set piece by
// piece and to rebuild lost or damaged pieces. The classic pieces are
// untouched. The rules of the layout are recovery/layout.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/layout.h"
#include "partexa/recovery/sha256.h"

namespace partexa {

class CancelToken;
class SetTransaction;

// How many recovery pieces a split writes, and its parsing (recovery/layout.h).
using recovery::ParseRecoveryAmount;
using recovery::RecoveryAmount;

struct ProtectOutcome {
  std::string ChecksumPath;
  std::vector<std::string> RecoveryPaths;
  uint32_t GroupCount = 0;
  uint32_t DataPerGroup = 0;    // in the largest group
  uint32_t ParityPerGroup = 0;  // in every group
};

// Writes NAME.sha256 and, with an amount, the recovery pieces of the set
// whose first piece is `firstPiecePath`. Each file is written under a
// temporary name; they take their names in one commit (transaction.h), in
// which the files of an earlier set of the same name go. With `into` (a
// split's transaction, which holds its pieces), they are staged there
// instead, the pieces it holds read in place of the files of their names,
// and its owner commits them all together. The pieces are read and hashed
// on every core. For a
// packed set the source's digest is read from `sourcePath` (none is
// recorded when that is not a regular file, a pipe for one; a raw set needs
// none, its pieces being the source).
// PieceSetError on failure (Refused for a set too large for recovery
// pieces); OperationCancelled when `cancel` (may be null) is cancelled.
ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::string& sourcePath,
                               RecoveryAmount amount, ProgressSink* progress, const CancelToken* cancel = nullptr,
                               SetTransaction* into = nullptr);
// The same for a set whose source is not read again (a stream, which cannot
// be, or a file packed as it was read): `passedDigest` is the source's
// digest in the form a version 2 recovery header records, taken as the
// source passed (SplitOutcome::SourceDigest): the chunked digest of a packed
// set's source; none (nullopt) for a raw set, whose pieces are its source.
ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::optional<recovery::Digest>& passedDigest,
                               RecoveryAmount amount, ProgressSink* progress, const CancelToken* cancel = nullptr,
                               SetTransaction* into = nullptr);

// Makes the checksum file and recovery pieces while a split writes the
// pieces: set as the split's observer, then Finish() once the split is done.
// The recovery data is computed from the bytes as they pass; each piece is
// hashed on a core of its own once it is written (read back from the file
// the split names in OnPieceFile, else from the bytes as they pass). When
// the recovery data of a group would not fit in memory (kInlineParityBudget),
// or the pieces did not pass in order, Finish() works from the pieces on the
// disk instead.
class SetProtector : public PieceObserver {
 public:
  static constexpr uint64_t kInlineParityBudget = uint64_t{256} << 20;
  // `pieceFolder`: where the split writes the pieces; empty for the
  // source's own folder, which `sourcePath` names with the source's name
  // (a packed set's digest is read from it when it is a regular file).
  SetProtector(std::string sourcePath, RecoveryAmount amount, const std::string& pieceFolder = std::string());
  ~SetProtector() override;
  SetProtector(const SetProtector&) = delete;
  SetProtector& operator=(const SetProtector&) = delete;

  // Refuses (PieceSetError) a set too large for recovery pieces.
  void OnSet(const SetSummary& set, int64_t blockSize) override;
  void OnPieceFile(int32_t index, const std::string& path) override;
  void OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool header) override;
  void OnPieceEnd(int32_t index) override;
  // Writes the recovery pieces and the checksum file of the set just split;
  // with `into` (the split's transaction), stages them there for one commit
  // with the pieces (as ProtectPieceSet does).
  ProtectOutcome Finish(const std::string& firstPiecePath, ProgressSink* progress,
                        const CancelToken* cancel = nullptr, SetTransaction* into = nullptr);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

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

// What the records of a set say its pieces must be, decided without reading
// the data pieces: the entry point for every reader that checks a set as it
// reads it. The records are the headers of the recovery pieces, the
// checksum file and the first piece's own header. Which of them belong to
// the set is decided by the set's identity and by a majority of the records
// that agree with one another (every recovery header one vote, the checksum
// file one, the first piece one): never by whether the data pieces match,
// and never by the order of names. A tie is no majority: none is used.
struct RecordedPiece {
  std::string Path;           // as found (without regard to case), or where it is looked for
  uint32_t Number = 0;        // NAME.D<Number>, NAME.R<Number>
  int64_t Size = -1;          // the file's size now; -1 when it is missing
  int64_t ExpectedSize = -1;  // the size the records give it; -1 when they do not say
  // A data piece: the SHA-256 of the whole file. A recovery piece of a set
  // with a sound header: the SHA-256 of its payload (after the header).
  std::optional<recovery::Digest> Digest;
  // The digest the checksum file's line for the piece gives (of the whole
  // file), when it has one.
  std::optional<recovery::Digest> Listed;
  // Missing or Damaged when that is known without reading the piece's data
  // (missing, of the wrong size, a recovery header that is not the one the
  // set gives that piece); Unchecked otherwise.
  PieceState Known = PieceState::Unchecked;
  Wording Why;  // for Damaged
};
struct SetRecords {
  std::string Stem;          // the set's path less the pieces' extension
  bool HasDigests = false;   // some record gives the data pieces' digests
  std::string DigestSource;  // "the recovery pieces", or the checksum file's path
  // The header the set's recovery pieces share (its per-piece fields are
  // those of recovery piece 1): present when their majority can rebuild.
  std::optional<recovery::RecoveryHeader> Shared;
  std::vector<RecordedPiece> Data;
  std::vector<RecordedPiece> Recovery;
  // The source's digest, when a record holds one (Whole: the SHA-256 of the
  // source, from a set of the previous version; Chunked: recovery::
  // ChunkedSha256 of it).
  recovery::SourceDigestForm SourceForm = recovery::SourceDigestForm::None;
  recovery::Digest SourceDigest{};
  // The checksum file: its path ("" when there is none), whether it voted
  // with the majority, and what is wrong with its lines as far as the other
  // records tell (a line for a recovery piece can only be checked against
  // the piece itself).
  std::string ChecksumPath;
  bool ChecksumAgrees = false;
  std::vector<Wording> ChecksumFaults;
  // The plan of groups the recovery pieces can rebuild by (with Shared).
  std::optional<recovery::GroupPlan> Plan;
  std::vector<Wording> Notes;  // files that are not the set's, and why
  // Sound recovery headers were found, but no majority of the records
  // agrees on the set: none is used, and none may be made anew over them.
  bool RecordsDisagree = false;
};
// PieceSetError (Refused) when several files match a name without regard
// to case; I/O failures reading the records are PieceSetError (Io).
SetRecords ReadSetRecords(const std::string& firstPiecePath);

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
  // NAME.sha256: Good when every line matches its piece, Damaged when one
  // does not (or it lists files the set does not have), Missing when a set
  // with recovery pieces has none (a note, not a bad piece), Unchecked when
  // it was not looked at.
  PieceStatus ChecksumFile;
  std::vector<std::string> Notes;  // files not used, and why (in English)
  std::vector<Wording> NoteWords;  // the same, to be worded in the user's language

  // The missing and damaged pieces, data and recovery, and a damaged
  // checksum file.
  std::vector<const PieceStatus*> BadPieces() const;
  bool AllGood() const { return HasChecksums && BadPieces().empty(); }
  bool DataGood() const;
  // Something is bad and every group's recovery pieces suffice.
  bool CanRepair() const;
};

// Checks every piece against its recorded SHA-256 (from the recovery
// pieces, else from NAME.sha256), and the checksum file's lines against the
// pieces, reading and hashing on every core. Without records, HasChecksums
// is false and nothing is read. PieceSetError (Refused) when piece names are
// ambiguous; OperationCancelled when `cancel` is cancelled (checked within
// every megabyte read). `progress` counts the bytes read.
SetStatus CheckSetIntegrity(const std::string& firstPiecePath, ProgressSink* progress,
                            const CancelToken* cancel = nullptr);

struct RepairOutcome {
  std::vector<std::string> Rebuilt;  // paths, in order (the checksum file last, when it was written again)
  SetStatus After;                   // every piece as read, rebuilt or remade
};
// Rebuilds every missing or damaged piece, data and recovery, byte for byte
// as it was, and writes the checksum file again when it is missing or
// damaged. Each rebuilt piece is checked against its recorded SHA-256
// before it is renamed into place. When no recovery piece is left to
// rebuild from but every data piece matches the checksum file, the recovery
// pieces are made again (a new identity: the checksum file is written
// again). PieceSetError (DamagedData) naming every bad piece when the
// recovery pieces do not suffice, (Refused) when there are none; then
// nothing is written. The errors naming the bad pieces are worded by
// `translate`.
// Everything it writes takes its name in one transaction at the end
// (transaction.h): a repair that fails (a full disk among the reasons, the
// file that could not be written named) or is cancelled leaves every file
// it started with. The set's folder is settled first (SettleSet).
RepairOutcome RepairPieceSet(const std::string& firstPiecePath, ProgressSink* progress,
                             Translator translate = EnglishText, const CancelToken* cancel = nullptr);
// The same, with what is rebuilt written to `OutputFolder` (under the
// set's names) instead of beside the set: for a set on media that cannot
// be written. The set itself is only read.
struct RepairRequest {
  std::string FirstPiecePath;
  std::string OutputFolder;  // empty: beside the set
  Translator Translate = EnglishText;
  const CancelToken* Cancel = nullptr;
  ProgressSink* Progress = nullptr;
};
RepairOutcome RepairPieceSet(const RepairRequest& request);

// What `info` tells without reading the pieces: the checksum file and the
// recovery pieces found (from the records' majority).
struct ProtectionSummary {
  std::string ChecksumPath;         // empty when there is none
  uint32_t RecoveryFound = 0;       // recovery pieces present with a sound header of the set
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

// A join's first step, with checksums: every data piece is checked against
// its recorded SHA-256, and with `Rebuild` the missing or damaged ones are
// rebuilt when the recovery pieces suffice (`Rebuilt` names them). When the
// data is damaged and not rebuilt: JoinPieceMissing with `Detail` naming
// every bad piece when a data piece is missing, otherwise PieceSetError
// (DamagedData) naming them; both worded by `Translate`, and saying that
// `repair` can rebuild them when it can. `Notes` gets the notes about files
// of another set that were not used. Nothing is written but rebuilt pieces.
// The rebuilt pieces take their names beside the set in one transaction
// (transaction.h); with `OutputFolder` they are written there instead, as
// temporary files that stand in for the set's own pieces for the join
// (`Aside`), and the set is only read: a set on media that cannot be
// written is joined all the same.
struct JoinCheck {
  bool Rebuild = true;
  Translator Translate = EnglishText;
  const CancelToken* Cancel = nullptr;
  ProgressSink* Progress = nullptr;
  std::string OutputFolder;  // empty: beside the set
};
// Data pieces rebuilt outside the set's folder: temporary files, removed
// when the last owner of this lets it go.
class RebuiltAside {
 public:
  virtual ~RebuiltAside() = default;
  // The file that holds data piece `number` (1-based) as it should be, or
  // "" when the set's own piece is sound.
  virtual std::string PathOf(uint32_t number) const = 0;
};
struct JoinCheckOutcome {
  JoinResult Result = JoinOk;
  std::vector<std::string> Rebuilt;  // the set's pieces that were rebuilt (the names they have in the set)
  std::string Detail;
  std::vector<std::string> Notes;
  bool Checked = false;  // every data piece matched its recorded SHA-256
  std::shared_ptr<const RebuiltAside> Aside;  // with JoinCheck::OutputFolder and something rebuilt
};
JoinCheckOutcome CheckBeforeJoin(const std::string& firstPiecePath, const JoinCheck& check);

}  // namespace partexa
