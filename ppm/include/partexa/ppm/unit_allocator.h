// Arena sub-allocator of the PPM model: 12-byte units, 38 size classes,
// last-in-first-out free lists and a reserve held back until the gap first
// runs out. Its exact behaviour decides where the model restarts, so every
// class size and list order here is part of the stream format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace partexa::ppm {

class UnitAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr uint32_t kMaxUnits = 128;
  static constexpr uint32_t kReserveUnits = 16384;
  static constexpr uint32_t kReserveBytes = kReserveUnits * kUnitSize;  // 196,608
  // References are byte offsets from Base(); the arena starts this far above
  // it, so reference 0 never names a block.
  static constexpr uint32_t kArenaOffset = 12;
  // Zero bytes kept after the arena, so that the coder may read a whole group
  // of states with vector loads even when the last state ends the arena.
  static constexpr uint32_t kReadSlack = 256;

  UnitAllocator();
  ~UnitAllocator();
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Obtains a zero-filled arena of megabytes MB (1..256). An arena of the same
  // size that is still held is cleared and reused.
  bool ArenaStart(int megabytes);
  void ArenaStop();
  // Ends a call but keeps the arena's memory for the next ArenaStart of the
  // same size, which then clears only what the allocator handed out.
  void ArenaIdle();
  bool HasArena() const { return base_ != nullptr; }

  // Empties the arena logically (lists, cursors, reserve); bytes are kept.
  void ArenaReset();

  // Each returns a reference, or 0 when the arena is exhausted.
  uint32_t TakeBlock(uint32_t units);
  uint32_t TakeContextUnit();
  uint32_t GrowBlock(uint32_t block, uint32_t units);
  uint32_t ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void ReleaseBlock(uint32_t block, uint32_t units);
  void CarveRemainder(uint32_t block, int fromClass, int toClass);

  uint8_t* Base() const { return base_; }
  uint32_t ArenaStartRef() const { return kArenaOffset; }
  uint32_t ArenaBytes() const { return arenaBytes_; }
  // The reference just past the arena's last byte.
  uint32_t ArenaEnd() const { return kArenaOffset + arenaBytes_; }
  uint32_t LowCursor() const { return lowCursor_; }
  uint32_t HighCursor() const { return highCursor_; }
  uint32_t ReserveCursor() const { return reserveCursor_; }
  uint32_t FreeListHead(int k) const { return freeLists_[k]; }
  // Number of blocks on the list of class k (walks the list).
  size_t FreeListLength(int k) const;

  // Block size of class k in units, and the smallest class that holds n units.
  static uint32_t ClassUnits(int k);
  static int UnitsClass(uint32_t units);

 private:
  // The arena is its own mapping, on huge pages where the system offers
  // them: the model reaches all over it, and small pages make most of those
  // reaches miss the address cache too.
  struct Unmapper {
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  uint32_t Link(uint32_t block) const;
  void Push(int k, uint32_t block);
  uint32_t Pop(int k);

  std::unique_ptr<uint8_t, Unmapper> memory_;
  uint8_t* base_ = nullptr;
  uint32_t arenaBytes_ = 0;
  uint32_t freeLists_[kClassCount] = {};
  uint32_t lowCursor_ = 0;
  uint32_t highCursor_ = 0;
  uint32_t reserveCursor_ = 0;
  // Extent handed out since the arena was last cleared: everything below
  // usedLow_ and from usedHigh_ on (0: nothing from above).
  void NoteUse();
  uint32_t usedLow_ = 0;
  uint32_t usedHigh_ = 0;
  bool extentKnown_ = false;  // set by ArenaIdle: only the extent needs clearing
};

}  // namespace partexa::ppm
