#include "state_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace partexa::ppm::scan {
namespace {

// The vector walks must give exactly what the plain loops give, for every
// context size, every place of the last state in its group and any mask.
class Lcg {
 public:
  uint8_t Next() {
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(x_ >> 56);
  }

 private:
  uint64_t x_ = 7;
};

// n states with distinct symbols (as in a context), random frequencies and
// successors, followed by the slack the arena keeps after its last byte.
std::vector<uint8_t> States(int n, Lcg& rng) {
  std::vector<uint8_t> order(256);
  for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
  for (int i = 255; i > 0; --i) std::swap(order[i], order[rng.Next() % (i + 1)]);
  std::vector<uint8_t> b(kStateBytes * n + 256);
  for (auto& v : b) v = rng.Next();
  for (int i = 0; i < n; ++i) b[kStateBytes * i] = order[i];
  return b;
}

TEST(PpmStateScan, VectorSumsMatchThePlainLoop) {
  Lcg rng;
  for (int level = 1; level <= VectorLevel(); ++level) {
    for (int n = 1; n <= 256; ++n) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << n << " states");
      const std::vector<uint8_t> states = States(n, rng);
      uint8_t masked[32];
      const uint8_t density = static_cast<uint8_t>(n * 37);  // from none to nearly all masked
      for (auto& m : masked) m = rng.Next() < density ? rng.Next() : 0;
      uint8_t open[2][256];
      uint32_t sums[2][16] = {};
      const uint32_t plain = OpenFrequenciesWith(0, states.data(), n, masked, open[0], sums[0]);
      const uint32_t vector = OpenFrequenciesWith(level, states.data(), n, masked, open[1], sums[1]);
      ASSERT_EQ(vector, plain);
      for (int i = 0; i < n; ++i) ASSERT_EQ(open[1][i], open[0][i]) << "state " << i;
      for (int g = 0; g * kGroup < n; ++g) ASSERT_EQ(sums[1][g], sums[0][g]) << "group " << g;
      // The sums alone, up to every place (and past the last).
      for (int at = 0; at <= n; ++at) {
        uint32_t through[2];
        ASSERT_EQ(OpenSumWith(0, states.data(), n, masked, at, &through[0]), plain);
        ASSERT_EQ(OpenSumWith(level, states.data(), n, masked, at, &through[1]), plain);
        uint32_t expected = 0;
        for (int i = 0; i <= at && i < n; ++i) expected += open[0][i];
        ASSERT_EQ(through[0], expected) << "plain, up to " << at;
        ASSERT_EQ(through[1], expected) << "up to " << at;
      }
    }
  }
}

TEST(PpmStateScan, FindSymbolLooksAtSymbolsOnly) {
  Lcg rng;
  for (int n = 1; n <= 256; ++n) {
    const std::vector<uint8_t> states = States(n, rng);
    for (int symbol = 0; symbol < 256; ++symbol) {
      int expected = n;
      for (int i = 0; i < n; ++i) {
        if (states[kStateBytes * i] == symbol) {
          expected = i;
          break;
        }
      }
      for (int level = 0; level <= VectorLevel(); ++level) {
        ASSERT_EQ(FindSymbolWith(level, states.data(), n, static_cast<uint8_t>(symbol)), expected)
            << "level " << level << ", " << n << " states, symbol " << symbol;
      }
    }
  }
}

TEST(PpmStateScan, MaskedSetHoldsTheStampedSymbols) {
  Lcg rng;
  uint8_t stamps[256];
  for (auto& s : stamps) s = rng.Next() % 4;
  for (int level = 0; level <= VectorLevel(); ++level) {
    uint8_t set[32];
    MaskedSetWith(level, stamps, 2, set);
    for (int s = 0; s < 256; ++s) {
      ASSERT_EQ((set[s >> 3] >> (s & 7)) & 1, stamps[s] == 2 ? 1 : 0) << "level " << level << ", " << s;
    }
  }
}

}  // namespace
}  // namespace partexa::ppm::scan
