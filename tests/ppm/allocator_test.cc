#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "partexa/ppm/unit_allocator.h"

namespace partexa::ppm {
namespace {

constexpr uint32_t kUnit = UnitAllocator::kUnitSize;

class UnitAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.ArenaStart(1));
    a.ArenaReset();
    start = a.ArenaStartRef();
  }
  // Closes the gap without touching the reserve.
  void DrainGap() {
    while (a.HighCursor() - a.LowCursor() >= 128 * kUnit) ASSERT_NE(a.TakeBlock(128), 0u);
    while (a.HighCursor() != a.LowCursor()) ASSERT_NE(a.TakeBlock(1), 0u);
  }
  UnitAllocator a;
  uint32_t start = 0;
};

TEST(UnitAllocatorClasses, SizesAndLookup) {
  const struct {
    uint32_t units;
    int cls;
    uint32_t classUnits;
  } cases[] = {{1, 0, 1},   {2, 1, 2},   {3, 2, 3},   {4, 3, 4},    {5, 4, 6},     {6, 4, 6},
               {7, 5, 8},   {12, 7, 12}, {13, 8, 15}, {24, 11, 24}, {25, 12, 28},  {28, 12, 28},
               {29, 13, 32}, {127, 37, 128}, {128, 37, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(UnitAllocator::UnitsClass(c.units), c.cls);
    EXPECT_EQ(UnitAllocator::ClassUnits(c.cls), c.classUnits);
  }
  for (int k = 1; k < UnitAllocator::kClassCount; ++k) {
    const uint32_t step = UnitAllocator::ClassUnits(k) - UnitAllocator::ClassUnits(k - 1);
    EXPECT_GE(step, 1u);
    EXPECT_LE(step, 4u);
  }
}

TEST(UnitAllocatorArena, RejectsSizesOutsideTheHeaderAndClearsOnReuse) {
  UnitAllocator a;
  EXPECT_FALSE(a.ArenaStart(0));
  EXPECT_FALSE(a.ArenaStart(257));
  ASSERT_TRUE(a.ArenaStart(1));
  std::memset(a.Base() + a.ArenaStartRef(), 0xAB, 1 << 20);
  ASSERT_TRUE(a.ArenaStart(1));  // same size: reused, but zero-filled again
  const uint8_t* p = a.Base() + a.ArenaStartRef();
  EXPECT_EQ(std::count(p, p + (1 << 20), 0), 1 << 20);
  a.ArenaStop();
  EXPECT_FALSE(a.HasArena());
}

TEST_F(UnitAllocatorTest, FreshArenaLayout) {
  EXPECT_EQ(a.HighCursor(), start + 1048572u);
  EXPECT_EQ((a.HighCursor() - start) / kUnit, 87381u);
  EXPECT_EQ(a.LowCursor(), start + 196608u);
  EXPECT_EQ(a.ReserveCursor(), start);
  for (int k = 0; k < UnitAllocator::kClassCount; ++k) EXPECT_EQ(a.FreeListHead(k), 0u);
}

TEST_F(UnitAllocatorTest, StatesFromBelowContextsFromAbove) {
  const uint32_t low = a.LowCursor();
  const uint32_t high = a.HighCursor();
  EXPECT_EQ(a.TakeBlock(5), low);
  EXPECT_EQ(a.LowCursor(), low + 6 * kUnit);
  EXPECT_EQ(a.TakeContextUnit(), high - kUnit);
  EXPECT_EQ(a.TakeContextUnit(), high - 2 * kUnit);
}

TEST_F(UnitAllocatorTest, FreeListsAreLastInFirstOut) {
  const uint32_t b1 = a.TakeBlock(3);
  const uint32_t b2 = a.TakeBlock(3);
  a.ReleaseBlock(b1, 3);
  a.ReleaseBlock(b2, 3);
  EXPECT_EQ(a.TakeBlock(3), b2);
  EXPECT_EQ(a.TakeBlock(3), b1);
  EXPECT_EQ(a.FreeListHead(2), 0u);
}

TEST_F(UnitAllocatorTest, ExhaustedGapReleasesTheReserveAndCarvesTheHighestBlock) {
  DrainGap();
  const uint32_t low = a.LowCursor();
  // A 5-unit request (6-unit class) no longer fits the gap.
  const uint32_t b = a.TakeBlock(5);
  EXPECT_EQ(a.ReserveCursor(), 0u);
  EXPECT_EQ(a.LowCursor(), low);
  EXPECT_EQ(b, start + 127 * 1536u);  // the head: highest address
  EXPECT_EQ(a.FreeListLength(37), 127u);
  // The rest of that block: 120 units on class 35, then 2 units on class 1.
  EXPECT_EQ(a.FreeListHead(35), b + 6 * kUnit);
  EXPECT_EQ(a.FreeListHead(1), b + 126 * kUnit);
  EXPECT_EQ(a.FreeListLength(35), 1u);
  EXPECT_EQ(a.FreeListLength(1), 1u);
  // The next 128-unit block comes straight off the list of class 37.
  EXPECT_EQ(a.TakeBlock(128), start + 126 * 1536u);
}

TEST_F(UnitAllocatorTest, FullSizeRequestFailsWhenTheGapRunsOut) {
  DrainGap();
  EXPECT_EQ(a.TakeBlock(128), 0u);  // the reserve only feeds smaller classes
  EXPECT_EQ(a.ReserveCursor(), 0u);
  EXPECT_EQ(a.FreeListLength(37), 128u);
  EXPECT_NE(a.TakeBlock(127), 0u);  // class 37 as well, but from the list
  EXPECT_EQ(a.FreeListLength(37), 127u);
}

TEST_F(UnitAllocatorTest, ArenaRunsDryAndReportsNull) {
  uint32_t taken = 0;
  while (a.TakeContextUnit() != 0) ++taken;
  // Every unit of the gap and of the reserve, and nothing more.
  EXPECT_EQ(taken, (1048572u - 196608u) / kUnit + 16384u);
  EXPECT_EQ(a.TakeBlock(1), 0u);
  EXPECT_EQ(a.TakeBlock(40), 0u);
}

TEST_F(UnitAllocatorTest, ContextUnitFallsBackToFreeBlocksWhenTheGapIsClosed) {
  DrainGap();
  EXPECT_EQ(a.LowCursor(), a.HighCursor());
  const uint32_t freed = a.TakeBlock(1);  // released reserve, carved
  a.ReleaseBlock(freed, 1);
  EXPECT_EQ(a.TakeContextUnit(), freed);
}

TEST_F(UnitAllocatorTest, GrowMovesOnlyAcrossAClassBoundary) {
  const uint32_t two = a.TakeBlock(2);
  std::memset(a.Base() + two, 0x5A, 2 * kUnit);
  const uint32_t grown = a.GrowBlock(two, 2);  // class 1 -> class 2
  ASSERT_NE(grown, 0u);
  EXPECT_NE(grown, two);
  EXPECT_EQ(a.Base()[grown + 2 * kUnit - 1], 0x5A);
  EXPECT_EQ(a.FreeListHead(1), two);

  const uint32_t five = a.TakeBlock(5);
  EXPECT_EQ(a.GrowBlock(five, 5), five);  // 5 and 6 units share class 4
}

TEST_F(UnitAllocatorTest, GrowFailureLeavesTheBlockAlone) {
  const uint32_t b = a.TakeBlock(4);
  while (a.TakeContextUnit() != 0) {
  }
  EXPECT_EQ(a.GrowBlock(b, 4), 0u);
  EXPECT_EQ(a.FreeListHead(3), 0u);
}

TEST_F(UnitAllocatorTest, ShrinkCarvesInPlaceOrMovesToAFreeBlock) {
  // Empty target list: the block stays and its tail is freed.
  const uint32_t b = a.TakeBlock(12);
  EXPECT_EQ(a.ShrinkBlock(b, 12, 4), b);
  EXPECT_EQ(a.FreeListHead(5), b + 4 * kUnit);  // the 8 remaining units
  // Same class: nothing happens.
  EXPECT_EQ(a.ShrinkBlock(b, 6, 5), b);

  // Target list not empty: the data moves there and the old block is freed.
  const uint32_t spare = a.TakeBlock(2);
  const uint32_t big = a.TakeBlock(10);
  a.ReleaseBlock(spare, 2);
  std::memset(a.Base() + big, 0x77, 2 * kUnit);
  EXPECT_EQ(a.ShrinkBlock(big, 10, 2), spare);
  EXPECT_EQ(a.Base()[spare + 2 * kUnit - 1], 0x77);
  EXPECT_EQ(a.FreeListHead(6), big);
}

TEST_F(UnitAllocatorTest, CarvingSplitsAnOddRemainderIntoTwoExactBlocks) {
  // 21 units (class 10) cut to 4 leaves 17, which has no class of its own:
  // 15 units go on class 8 and the last 2 on class 1.
  const uint32_t b = a.TakeBlock(21);
  a.CarveRemainder(b, 10, 3);
  EXPECT_EQ(a.FreeListHead(8), b + 4 * kUnit);
  EXPECT_EQ(a.FreeListHead(1), b + 19 * kUnit);
}

}  // namespace
}  // namespace partexa::ppm

namespace partexa::ppm {
namespace {

// A reused arena is cleared only where blocks were handed out; every byte a
// block could hold, across restarts and the reserve, must read as zero again.
TEST(UnitAllocatorArena, IdleThenStartClearsEverythingHandedOut) {
  UnitAllocator a;
  auto fill = [&a](uint32_t ref, uint32_t units) {
    ASSERT_NE(ref, 0u);
    const uint32_t bytes = UnitAllocator::ClassUnits(UnitAllocator::UnitsClass(units)) * UnitAllocator::kUnitSize;
    std::memset(a.Base() + ref, 0xFF, bytes);
  };
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(a.ArenaStart(1));
    const uint8_t* p = a.Base();
    const size_t end = a.ArenaStartRef() + a.ArenaBytes();
    ASSERT_EQ(static_cast<size_t>(std::count(p, p + end, 0)), end) << "call " << call;
    for (int period = 0; period < 2; ++period) {
      a.ArenaReset();
      const int blocks = period == 0 ? 5000 : 300;  // the first period runs dry and takes the reserve
      for (int i = 0; i < blocks; ++i) {
        const uint32_t units = 1 + static_cast<uint32_t>(i * 37) % 128;
        const uint32_t b = a.TakeBlock(units);
        if (b == 0) break;
        fill(b, units);
        const uint32_t c = a.TakeContextUnit();
        if (c == 0) break;
        fill(c, 1);
      }
    }
    a.ArenaIdle();
  }
}

}  // namespace
}  // namespace partexa::ppm
