/*
 * Hands out blocks of one mapped arena as 32-bit offsets from base_, where 0 stands for no block.
 * Blocks come in fixed size classes and are cut upwards from lowCursor_, while single context
 * units are cut downwards from highCursor_. Returned blocks go to one free list per class, linked
 * through their own first four bytes. ArenaStart maps or clears the memory, and ArenaReset must
 * follow before anything can be taken. No block records its size, so callers pass its unit count
 * back.
 */
#include "partexa/ppm/unit_allocator.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace partexa::ppm {
namespace {

// Sizes run 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then on by 4 to 128. No step exceeds 4,
// which CarveRemainder relies on.
constexpr std::array<uint8_t, UnitAllocator::kClassCount> MakeClassUnits() {
  std::array<uint8_t, UnitAllocator::kClassCount> t{};
  int k = 0;
  uint32_t units = 0;
  for (int i = 0; i < 4; ++i) t[k++] = static_cast<uint8_t>(units += 1);
  for (int i = 0; i < 4; ++i) t[k++] = static_cast<uint8_t>(units += 2);
  for (int i = 0; i < 4; ++i) t[k++] = static_cast<uint8_t>(units += 3);
  while (k < UnitAllocator::kClassCount) t[k++] = static_cast<uint8_t>(units += 4);
  return t;
}

constexpr auto kClassUnitsTable = MakeClassUnits();
static_assert(kClassUnitsTable[37] == 128);

constexpr std::array<uint8_t, UnitAllocator::kMaxUnits> MakeUnitsClass() {
  std::array<uint8_t, UnitAllocator::kMaxUnits> t{};
  int k = 0;
  for (uint32_t n = 1; n <= UnitAllocator::kMaxUnits; ++n) {
    // One step is enough because sizes strictly increase: n = 5 moves from the 4-unit class to the
    // 6-unit class, and n = 6 stays there.
    if (kClassUnitsTable[k] < n) ++k;
    t[n - 1] = static_cast<uint8_t>(k);
  }
  return t;
}

constexpr auto kUnitsClassTable = MakeUnitsClass();

constexpr uint32_t kBlockBytes = UnitAllocator::kMaxUnits * UnitAllocator::kUnitSize;  // 1,536

constexpr size_t kHugePage = size_t{2} << 20;

// A zero-filled private mapping of `bytes` (a multiple of kHugePage) that
// starts on a huge-page boundary; null when the system refuses.
uint8_t* MapAligned(size_t bytes) {
  // One extra huge page guarantees an aligned start inside the mapping. The ends are trimmed
  // below, so exactly `bytes` remain to unmap later.
  void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned != start) munmap(raw, aligned - start);
  const size_t tail = kHugePage - (aligned - start);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  auto* p = reinterpret_cast<uint8_t*>(aligned);
  // Advice only: without huge pages the arena works the same, more slowly.
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

}  // namespace

uint32_t UnitAllocator::ClassUnits(int k) { return kClassUnitsTable[k]; }
int UnitAllocator::UnitsClass(uint32_t units) { return kUnitsClassTable[units - 1]; }

void UnitAllocator::Unmapper::operator()(uint8_t* p) const { munmap(p, bytes); }

UnitAllocator::UnitAllocator() = default;
UnitAllocator::~UnitAllocator() = default;

bool UnitAllocator::ArenaStart(int megabytes) {
  if (megabytes < 1 || megabytes > 256) return false;
  const uint32_t bytes = static_cast<uint32_t>(megabytes) * 1048576u;
  if (base_ != nullptr && arenaBytes_ == bytes) {
    const size_t end = static_cast<size_t>(kArenaOffset) + bytes;
    NoteUse();
    // The marks are relied on only when ArenaIdle has closed the last use. If the two ends met or
    // overlapped across several resets, everything is cleared instead.
    if (extentKnown_ && (usedHigh_ == 0 || usedHigh_ > usedLow_)) {
      // Only blocks handed out were written: clear those two ends.
      std::memset(base_, 0, usedLow_);
      if (usedHigh_ != 0) std::memset(base_ + usedHigh_, 0, end - usedHigh_);
    } else {
      std::memset(base_, 0, end);
    }
    usedLow_ = usedHigh_ = 0;
    extentKnown_ = false;
    return true;
  }
  // The old arena goes first, so a failed mapping leaves none at all, whereas a size out of range
  // returns earlier and keeps it.
  ArenaStop();
  // Fresh pages are zero, and untouched parts of the arena cost nothing.
  const size_t need = static_cast<size_t>(kArenaOffset) + bytes + kReadSlack;
  const size_t mapped = (need + kHugePage - 1) & ~(kHugePage - 1);
  uint8_t* p = MapAligned(mapped);
  if (p == nullptr) return false;
  memory_ = std::unique_ptr<uint8_t, Unmapper>(p, Unmapper{mapped});
  base_ = p;
  arenaBytes_ = bytes;
  usedLow_ = usedHigh_ = 0;
  extentKnown_ = false;
  return true;
}

void UnitAllocator::ArenaStop() {
  memory_.reset();
  base_ = nullptr;
  arenaBytes_ = 0;
  std::memset(freeLists_, 0, sizeof freeLists_);
  lowCursor_ = highCursor_ = reserveCursor_ = 0;
}

void UnitAllocator::NoteUse() {
  // The marks keep the furthest reach of both cursors across resets. A highCursor_ of 0 means no
  // arena is being handed out, so it must not count as the lowest.
  if (lowCursor_ > usedLow_) usedLow_ = lowCursor_;
  if (highCursor_ != 0 && (usedHigh_ == 0 || highCursor_ < usedHigh_)) usedHigh_ = highCursor_;
}

void UnitAllocator::ArenaIdle() {
  NoteUse();
  extentKnown_ = true;
  std::memset(freeLists_, 0, sizeof freeLists_);
  lowCursor_ = highCursor_ = reserveCursor_ = 0;
}

void UnitAllocator::ArenaReset() {
  NoteUse();  // a restart hands the arena out again from both ends
  std::memset(freeLists_, 0, sizeof freeLists_);
  // Rounded down to whole units: with 12-byte units, 1 MiB gives 1,048,572 usable bytes.
  highCursor_ = kArenaOffset + arenaBytes_ / kUnitSize * kUnitSize;
  reserveCursor_ = kArenaOffset;
  lowCursor_ = kArenaOffset + kReserveBytes;
}

uint32_t UnitAllocator::Link(uint32_t block) const {
  uint32_t next;
  std::memcpy(&next, base_ + block, sizeof next);
  return next;
}

// The link overwrites the block's first four bytes, so contents still needed must be copied out
// before this.
void UnitAllocator::Push(int k, uint32_t block) {
  std::memcpy(base_ + block, &freeLists_[k], sizeof(uint32_t));
  freeLists_[k] = block;
}

// The list must not be empty; callers test its head first.
uint32_t UnitAllocator::Pop(int k) {
  const uint32_t block = freeLists_[k];
  freeLists_[k] = Link(block);
  // The next take from this list reads that block's link.
  __builtin_prefetch(base_ + freeLists_[k]);
  return block;
}

size_t UnitAllocator::FreeListLength(int k) const {
  size_t n = 0;
  for (uint32_t b = freeLists_[k]; b != 0; b = Link(b)) ++n;
  return n;
}

uint32_t UnitAllocator::TakeBlock(uint32_t units) {
  const int k = kUnitsClassTable[units - 1];
  if (freeLists_[k] != 0) return Pop(k);
  const uint32_t bytes = kClassUnitsTable[k] * kUnitSize;
  const uint32_t block = lowCursor_;
  lowCursor_ += bytes;
  if (lowCursor_ <= highCursor_) return block;
  // The gap is too small: hand the reserve out once, then look for a larger
  // free block to cut down.
  if (reserveCursor_ != 0) {
    for (uint32_t j = 0; j < kMaxUnits; ++j) Push(kClassCount - 1, reserveCursor_ + j * kBlockBytes);
    reserveCursor_ = 0;
  }
  // Undo the failed advance, so the remaining gap can still serve smaller requests and context
  // units.
  lowCursor_ -= bytes;
  for (int j = k + 1; j < kClassCount; ++j) {
    if (freeLists_[j] != 0) {
      const uint32_t b = Pop(j);
      CarveRemainder(b, j, k);
      return b;
    }
  }
  return 0;
}

void UnitAllocator::CarveRemainder(uint32_t block, int fromClass, int toClass) {
  uint32_t rest = kClassUnitsTable[fromClass] - kClassUnitsTable[toClass];
  uint32_t t = block + kClassUnitsTable[toClass] * kUnitSize;
  int c = kUnitsClassTable[rest - 1];
  // No class fits exactly, so split in two. Cutting 10 units to 3 leaves 7: a 6-unit block is
  // pushed, then a 1-unit block. The second part is at most 3 units, which always has an exact
  // class.
  if (kClassUnitsTable[c] != rest) {
    --c;
    Push(c, t);
    t += kClassUnitsTable[c] * kUnitSize;
    rest -= kClassUnitsTable[c];
  }
  Push(kUnitsClassTable[rest - 1], t);
}

uint32_t UnitAllocator::TakeContextUnit() {
  // Inequality suffices because both cursors move in whole units and TakeBlock never lets them
  // cross.
  if (highCursor_ != lowCursor_) {
    highCursor_ -= kUnitSize;
    // Units go out downwards, one line after another: fetch ahead of them.
    // (A prefetch never faults, whatever the address.)
    __builtin_prefetch(base_ + highCursor_ - 256, 1);
    return highCursor_;
  }
  return TakeBlock(1);
}

// `units` must be below kMaxUnits. Growing 5 to 6 stays in the same class and place; 6 to 7 moves
// to an 8-unit block. On 0 the old block is untouched and still the caller's.
uint32_t UnitAllocator::GrowBlock(uint32_t block, uint32_t units) {
  const int oc = kUnitsClassTable[units - 1];
  if (oc == kUnitsClassTable[units]) return block;
  const uint32_t nb = TakeBlock(units + 1);
  if (nb == 0) return 0;
  std::memcpy(base_ + nb, base_ + block, kClassUnitsTable[oc] * kUnitSize);
  Push(oc, block);
  return nb;
}

uint32_t UnitAllocator::ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  const int oc = kUnitsClassTable[oldUnits - 1];
  const int nc = kUnitsClassTable[newUnits - 1];
  if (oc == nc) return block;
  // A free block of the right size is preferred, since it keeps the larger block whole; otherwise
  // the tail is cut off in place.
  if (freeLists_[nc] != 0) {
    const uint32_t nb = Pop(nc);
    std::memcpy(base_ + nb, base_ + block, kClassUnitsTable[nc] * kUnitSize);
    Push(oc, block);
    return nb;
  }
  CarveRemainder(block, oc, nc);
  return block;
}

// `units` must fall in the class the block has now, or the list would hold a block of the wrong
// size. Neighbouring free blocks are not merged.
void UnitAllocator::ReleaseBlock(uint32_t block, uint32_t units) {
  Push(kUnitsClassTable[units - 1], block);
}

}  // namespace partexa::ppm
