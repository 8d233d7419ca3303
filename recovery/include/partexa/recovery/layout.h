// The model of a protected set: how many recovery pieces a split asks for,
// how the data pieces are cut into groups, the size of every piece, the
// stripe the shards are worked through in, and the header each recovery
// piece carries. Every writer and every rebuild asks these functions; no
// other code computes any of it. See docs/format.md, "Recovery pieces".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "partexa/recovery/header.h"

namespace partexa::recovery {

// How many recovery pieces a split writes: N per group, or P % of the data
// pieces of a group (at least one).
struct RecoveryAmount {
  enum class Kind { None, Count, Percent };
  Kind kind = Kind::None;
  int value = 0;
};
// "N" (1 to 254) or "P%" (1 to 100); nullopt otherwise.
std::optional<RecoveryAmount> ParseRecoveryAmount(std::string_view text);

// How the data pieces of a set are cut into groups: `Groups` groups, each
// with `Parity` recovery pieces; the largest group holds `Largest` data
// pieces.
struct GroupPlan {
  uint32_t Groups = 1;
  uint32_t Parity = 0;
  uint32_t Largest = 0;
  uint32_t RecoveryCount() const { return Groups * Parity; }
  // A set holds at most kMaxRecoveryPieces recovery pieces.
  bool WithinLimits() const { return RecoveryCount() <= kMaxRecoveryPieces; }
};

// The plan a split makes for `dataCount` pieces (1 or more): the fewest
// groups whose largest group, with its recovery pieces, has at most
// kMaxShards shards. nullopt for no amount. A plan that needs more than
// kMaxRecoveryPieces recovery pieces in all is given (!WithinLimits()), for
// the caller to refuse with its figures.
std::optional<GroupPlan> PlanGroups(uint32_t dataCount, RecoveryAmount amount);

// The plan of a set that had `recoveryCount` recovery pieces, when none of
// them is left to tell: the one some amount gives with that many pieces
// (the fewest groups when several amounts do). nullopt when no amount does.
std::optional<GroupPlan> PlanForRecoveryCount(uint32_t dataCount, uint32_t recoveryCount);

// The first (0-based) data piece of group `group` of `groupCount`; the
// group ends where the next one starts.
inline uint32_t GroupStart(uint32_t dataCount, uint32_t groupCount, uint32_t group) {
  return static_cast<uint32_t>(uint64_t{dataCount} * group / groupCount);
}

// The stripe: the bytes of each of `shards` shards held in memory at a time
// when they are worked on together (at most 64 MiB in all, 64 KiB to 4 MiB
// each, a multiple of 4 KiB, never more than a piece). Recovery headers
// record it, so it is part of the format.
std::size_t StripeFor(std::size_t shards, uint64_t pieceSize);
// Its figures. Tests make them small, so that sets of a few small pieces
// have pieces larger than the stripe.
struct StripeRule {
  std::size_t Budget = std::size_t{64} << 20;
  std::size_t Min = std::size_t{64} << 10;
  std::size_t Max = std::size_t{4} << 20;
  std::size_t Granule = 4096;
};
StripeRule& CurrentStripeRule();

// The fields of a recovery piece's header that are its own, not the set's.
struct RecoveryPieceFields {
  uint32_t Index = 0, Group = 0, Row = 0, GroupFirst = 0, GroupData = 0, StripeSize = 0;
  bool operator==(const RecoveryPieceFields&) const = default;
};

// The layout of one protected set, from its sizes and plan.
class SetLayout {
 public:
  SetLayout(uint32_t dataCount, uint64_t pieceSize, uint64_t setBytes, GroupPlan plan);
  // The layout a sound recovery header describes.
  explicit SetLayout(const RecoveryHeader& h);

  uint32_t DataCount() const { return dataCount_; }
  uint32_t GroupCount() const { return plan_.Groups; }
  uint32_t Parity() const { return plan_.Parity; }
  uint32_t RecoveryCount() const { return plan_.RecoveryCount(); }
  uint64_t PieceSize() const { return pieceSize_; }
  uint64_t SetBytes() const { return setBytes_; }

  // Group `g`: its first data piece (0-based) and how many it holds.
  uint32_t GroupFirst(uint32_t g) const { return GroupStart(dataCount_, plan_.Groups, g); }
  uint32_t GroupData(uint32_t g) const { return GroupFirst(g + 1) - GroupFirst(g); }
  // The group of data piece `i` (0-based) and of recovery piece `n` (1-based).
  uint32_t GroupOfData(uint32_t i) const;
  uint32_t GroupOfRecovery(uint32_t n) const { return (n - 1) / plan_.Parity; }
  // The file size of data piece `i` (0-based): PieceSize but for the last.
  uint64_t DataPieceSize(uint32_t i) const;
  // The stripe a writer works through group `g` in, as its recovery pieces
  // record it.
  uint32_t StripeSize(uint32_t g) const;
  // What the header of recovery piece `n` (1-based) holds of its own.
  RecoveryPieceFields PieceFields(uint32_t n) const;

 private:
  uint32_t dataCount_;
  uint64_t pieceSize_;
  uint64_t setBytes_;
  GroupPlan plan_;
};

// The header of recovery piece `n` (1-based) of the set whose shared fields
// `shared` holds (the identity, the sizes, the counts, the plan, the
// digests, the version): the one rule by which every writer and every
// rebuild makes it. Index, Group, Row, GroupFirst, GroupData and the stripe
// follow from `n`, whatever `shared` holds in them.
RecoveryHeader RecoveryPieceHeader(const RecoveryHeader& shared, uint32_t n);
// The own fields a header holds.
RecoveryPieceFields PieceFieldsIn(const RecoveryHeader& h);

// Whether two headers describe the same set: every shared field equal.
bool SameSet(const RecoveryHeader& a, const RecoveryHeader& b);

// The file name suffix of recovery piece `n`: ".R01" ... ".R99", ".R100".
std::string RecoverySuffix(uint32_t n);

}  // namespace partexa::recovery
