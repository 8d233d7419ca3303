// The group code: any k of k + m shards give back the others.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "partexa/recovery/codec.h"

namespace partexa::recovery {
namespace {

using Shards = std::vector<std::vector<uint8_t>>;

// Shards 0 to k - 1 are data filled from the seed; Encode writes the recovery shards k to k + m -
// 1 straight into their places.
Shards Encoded(int k, int m, std::size_t len, unsigned seed) {
  std::mt19937 gen(seed);
  Shards s(static_cast<std::size_t>(k + m), std::vector<uint8_t>(len));
  for (int i = 0; i < k; ++i)
    for (auto& b : s[static_cast<std::size_t>(i)]) b = static_cast<uint8_t>(gen());
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> out;
  for (int i = 0; i < k; ++i) in.push_back(s[static_cast<std::size_t>(i)].data());
  for (int i = k; i < k + m; ++i) out.push_back(s[static_cast<std::size_t>(i)].data());
  GroupCode(k, m).Encode(len, in.data(), out.data());
  return s;
}

// Loses `lost` shards and rebuilds them from the others.
bool Rebuilds(const Shards& s, int k, int m, const std::vector<int>& lost) {
  GroupCode code(k, m);
  std::vector<bool> good(s.size(), true);
  for (int l : lost) good[static_cast<std::size_t>(l)] = false;
  // The plan comes first: Sources and Decode below work from it.
  if (!code.PlanDecode(good, lost)) return false;
  const std::size_t len = s[0].size();
  std::vector<const uint8_t*> in;
  // The inputs go in the order Sources lists them, which Decode expects.
  for (int src : code.Sources()) in.push_back(s[static_cast<std::size_t>(src)].data());
  // Filled with a marker byte, so a buffer Decode left untouched would not pass for a rebuilt
  // shard.
  Shards rebuilt(lost.size(), std::vector<uint8_t>(len, 0xEE));
  std::vector<uint8_t*> out;
  for (auto& r : rebuilt) out.push_back(r.data());
  code.Decode(len, in.data(), out.data());
  for (std::size_t i = 0; i < lost.size(); ++i)
    if (rebuilt[i] != s[static_cast<std::size_t>(lost[i])]) return false;
  return true;
}

TEST(GroupCodeTest, EveryChoiceOfUpToMLostShardsRebuilt) {
  const int k = 5, m = 3;
  const Shards s = Encoded(k, m, 1000, 7);
  // Each bit is one shard: mask 129 loses shards 0 and 7. Masks with more than three bits are
  // skipped, leaving 8 + 28 + 56 = 92 cases.
  for (unsigned mask = 1; mask < (1u << (k + m)); ++mask) {
    std::vector<int> lost;
    for (int i = 0; i < k + m; ++i)
      if (mask & (1u << i)) lost.push_back(i);
    if (lost.size() > static_cast<std::size_t>(m)) continue;
    EXPECT_TRUE(Rebuilds(s, k, m, lost)) << "mask " << mask;
  }
}

TEST(GroupCodeTest, LargestGroupRandomLosses) {
  // 250 + 5 fills a group to its 255 shards.
  const int k = 250, m = 5;
  const Shards s = Encoded(k, m, 64, 3);
  std::mt19937 gen(11);
  for (int round = 0; round < 20; ++round) {
    std::vector<int> all(k + m);
    for (int i = 0; i < k + m; ++i) all[static_cast<std::size_t>(i)] = i;
    std::shuffle(all.begin(), all.end(), gen);
    // The start of a shuffled list: five different shards, in no particular order.
    std::vector<int> lost(all.begin(), all.begin() + m);
    EXPECT_TRUE(Rebuilds(s, k, m, lost)) << round;
  }
}

TEST(GroupCodeTest, MorePlusOneLostCannotBePlanned) {
  GroupCode code(4, 2);
  std::vector<bool> good(6, true);
  // Three of six are left, one fewer than the k = 4 that decoding needs.
  good[0] = good[3] = good[5] = false;
  EXPECT_FALSE(code.PlanDecode(good, {0, 3, 5}));
}

TEST(GroupCodeTest, OneDataPieceOneRecoveryPiece) {
  const Shards s = Encoded(1, 1, 33, 5);
  EXPECT_EQ(s[1], s[0]);  // k = 1: the recovery piece is a copy
  EXPECT_TRUE(Rebuilds(s, 1, 1, {0}));
}

}  // namespace
}  // namespace partexa::recovery
