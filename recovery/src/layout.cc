/*
 * Decides how a set's data pieces are divided into groups, how much parity each group gets and how
 * large the stripes are. A parsed RecoveryAmount goes to PlanGroups, and the resulting plan goes
 * to a SetLayout, which answers questions about single pieces; a SetLayout can also be rebuilt
 * from a header. Stripe sizes come from one rule shared by the whole process.
 */
#include "partexa/recovery/layout.h"

#include <algorithm>
#include <charconv>

namespace partexa::recovery {

namespace {

// The recovery pieces per group that `amount` gives a group of k data pieces.
uint32_t ParityFor(RecoveryAmount amount, uint32_t k) {
  if (amount.kind == RecoveryAmount::Kind::Count) return static_cast<uint32_t>(amount.value);
  // Rounds up: 10 percent of 21 pieces is (210 + 99) / 100 = 3. The product is 64-bit so that a
  // large k cannot overflow it.
  return std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{k} * static_cast<uint32_t>(amount.value) + 99) / 100));
}

}  // namespace

// Reads "3" as a count per group and "20%" as a percentage. The number must fill the whole text,
// so spaces, a plus sign or a lone "%" give nullopt, as does a value too large for the type.
std::optional<RecoveryAmount> ParseRecoveryAmount(std::string_view text) {
  RecoveryAmount a;
  a.kind = RecoveryAmount::Kind::Count;
  if (!text.empty() && text.back() == '%') {
    a.kind = RecoveryAmount::Kind::Percent;
    text.remove_suffix(1);
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), a.value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A count stops one short of kMaxShards, which leaves room for at least one data piece in a
  // group.
  const int max = a.kind == RecoveryAmount::Kind::Percent ? 100 : kMaxShards - 1;
  if (a.value < 1 || a.value > max) return std::nullopt;
  return a;
}

// Finds the fewest groups whose largest member, data and parity together, fits in kMaxShards. The
// size k is rounded up: 10 pieces in 3 groups give (10 + 2) / 3 = 4.
std::optional<GroupPlan> PlanGroups(uint32_t dataCount, RecoveryAmount amount) {
  if (amount.kind == RecoveryAmount::Kind::None || amount.value < 1 || dataCount < 1) return std::nullopt;
  for (uint32_t g = 1; g <= dataCount; ++g) {
    const uint32_t k = (dataCount + g - 1) / g;
    const uint32_t m = ParityFor(amount, k);
    if (uint64_t{k} + m <= static_cast<uint64_t>(kMaxShards)) return GroupPlan{g, m, k};
  }
  return std::nullopt;
}

// Works backwards from a total by trying every count and percentage that ParseRecoveryAmount
// accepts. The plan with the fewest groups wins, and on a tie the first one found, so counts go
// before percentages. A total that no amount produces gives nullopt.
std::optional<GroupPlan> PlanForRecoveryCount(uint32_t dataCount, uint32_t recoveryCount) {
  std::optional<GroupPlan> best;
  auto consider = [&](RecoveryAmount amount) {
    const std::optional<GroupPlan> p = PlanGroups(dataCount, amount);
    if (p && p->WithinLimits() && p->RecoveryCount() == recoveryCount && (!best || p->Groups < best->Groups)) {
      best = p;
    }
  };
  for (int n = 1; n < kMaxShards; ++n) consider(RecoveryAmount{RecoveryAmount::Kind::Count, n});
  for (int p = 1; p <= 100; ++p) consider(RecoveryAmount{RecoveryAmount::Kind::Percent, p});
  return best;
}

// The reference is to the one shared rule, so a change through it affects every stripe size
// computed afterwards.
StripeRule& CurrentStripeRule() {
  static StripeRule rule;
  return rule;
}

// With a Budget of 1000, 6 shards get 166 bytes each; if that lies within Min..Max, a Granule of
// 64 lowers it to 128. A piece of 100 bytes then lowers it to 100, which need not be a multiple of
// Granule. Min must not exceed Max, as std::clamp requires.
std::size_t StripeFor(std::size_t shards, uint64_t pieceSize) {
  const StripeRule& rule = CurrentStripeRule();
  std::size_t s = std::clamp(rule.Budget / std::max<std::size_t>(shards, 1), rule.Min, rule.Max);
  s -= s % std::max<std::size_t>(rule.Granule, 1);
  if (pieceSize < s) s = static_cast<std::size_t>(pieceSize);
  // Rounding gives 0 when Granule is larger than the clamped value; a stripe must have at least 1
  // byte.
  return std::max<std::size_t>(s, 1);
}

SetLayout::SetLayout(uint32_t dataCount, uint64_t pieceSize, uint64_t setBytes, GroupPlan plan)
    : dataCount_(dataCount), pieceSize_(pieceSize), setBytes_(setBytes), plan_(plan) {}

// The largest group's size is computed again because a header records only its own group's
// GroupData, which may be smaller. GroupCount must not be 0.
SetLayout::SetLayout(const RecoveryHeader& h)
    : SetLayout(h.DataCount, h.PieceSize, h.SetBytes,
                GroupPlan{h.GroupCount, h.GroupParity, (h.DataCount + h.GroupCount - 1) / h.GroupCount}) {}

uint32_t SetLayout::GroupOfData(uint32_t i) const {
  // Groups are within one piece of the same size: start from the estimate.
  auto g = static_cast<uint32_t>(uint64_t{i} * plan_.Groups / dataCount_);
  while (g + 1 < plan_.Groups && GroupFirst(g + 1) <= i) ++g;
  while (g > 0 && GroupFirst(g) > i) --g;
  // Here GroupFirst(g) <= i and, unless g is the last group, i < GroupFirst(g + 1). The result
  // rests on GroupFirst, and the estimate only saves steps.
  return g;
}

uint64_t SetLayout::DataPieceSize(uint32_t i) const {
  // The last piece takes what is left: 250 bytes in 3 pieces of 100 leave 250 - 200 = 50.
  return i + 1 < dataCount_ ? pieceSize_ : setBytes_ - uint64_t{dataCount_ - 1} * pieceSize_;
}

uint32_t SetLayout::StripeSize(uint32_t g) const {
  return static_cast<uint32_t>(StripeFor(std::size_t{GroupData(g)} + plan_.Parity, pieceSize_));
}

// n counts from 1, hence the subtraction for Row: with a Parity of 2, piece 5 is row 4 % 2 = 0 of
// its group.
RecoveryPieceFields SetLayout::PieceFields(uint32_t n) const {
  RecoveryPieceFields f;
  f.Index = n;
  f.Group = GroupOfRecovery(n);
  f.Row = (n - 1) % plan_.Parity;
  f.GroupFirst = GroupFirst(f.Group);
  f.GroupData = GroupData(f.Group);
  f.StripeSize = StripeSize(f.Group);
  return f;
}

RecoveryPieceFields PieceFieldsIn(const RecoveryHeader& h) {
  return RecoveryPieceFields{h.Index, h.Group, h.Row, h.GroupFirst, h.GroupData, h.StripeSize};
}

// Makes piece n's header from any header of the set: the six fields that depend on the piece are
// replaced, the rest copied. StripeSize follows the current stripe rule, not the value in
// `shared`.
RecoveryHeader RecoveryPieceHeader(const RecoveryHeader& shared, uint32_t n) {
  const RecoveryPieceFields f = SetLayout(shared).PieceFields(n);
  RecoveryHeader own = shared;
  own.Index = f.Index;
  own.Group = f.Group;
  own.Row = f.Row;
  own.GroupFirst = f.GroupFirst;
  own.GroupData = f.GroupData;
  own.StripeSize = f.StripeSize;
  return own;
}

// Leaves out the six fields of RecoveryPieceFields, which may differ between pieces of one set. A
// new header field belongs either here or among those.
bool SameSet(const RecoveryHeader& a, const RecoveryHeader& b) {
  return a.Version == b.Version && a.Flags == b.Flags && a.SetId == b.SetId && a.SourceSize == b.SourceSize &&
         a.SetBytes == b.SetBytes && a.PieceSize == b.PieceSize && a.DataCount == b.DataCount &&
         a.RecoveryCount == b.RecoveryCount && a.GroupCount == b.GroupCount && a.GroupParity == b.GroupParity &&
         a.SourceHash == b.SourceHash && a.DataHashes == b.DataHashes && a.RecoveryHashes == b.RecoveryHashes;
}

// Pads to two digits: 3 gives ".R03", 12 gives ".R12" and 100 gives ".R100", so names sort by
// number only up to 99.
std::string RecoverySuffix(uint32_t n) { return (n < 10 ? ".R0" : ".R") + std::to_string(n); }

}  // namespace partexa::recovery
