// Compression levels and the per-block compression dispatch, and the
// container's CRC-32.
#pragma once

#include <cstdint>
#include <vector>

namespace partexa {

// Level codes (one unsigned byte, also stored in the container header).
inline constexpr uint8_t clNone = 0;
inline constexpr uint8_t clZlibFast = 1;     // zlib level 1, 512 KB blocks
inline constexpr uint8_t clZlibNormal = 2;   // zlib level 5, 1 MB blocks
inline constexpr uint8_t clPpmNormal = 3;    // PPM order 5, 25 MB, 1 MB blocks
inline constexpr uint8_t clPpmMax = 4;       // PPM order 13, 100 MB, 1.5 MB blocks
inline constexpr uint8_t clZlibMax = 5;      // zlib level 9, 1.5 MB blocks
inline constexpr uint8_t clPpmFast = 6;      // PPM order 2, 10 MB, 512 KB blocks
inline constexpr uint8_t clBzip2Fast = 7;    // bzip2 block size 2, 512 KB blocks
inline constexpr uint8_t clBzip2Normal = 8;  // bzip2 block size 6, 1 MB blocks
inline constexpr uint8_t clBzip2Max = 9;     // bzip2 block size 9, 1.5 MB blocks
// The highest code of a classic container.
inline constexpr uint8_t clHighestLevel = 9;
// The modern levels, written only in the modern container (format.h).
inline constexpr uint8_t clZstdFast = 10;    // zstd level 3, 16 MiB blocks
inline constexpr uint8_t clZstdNormal = 11;  // zstd level 9, 16 MiB blocks
inline constexpr uint8_t clZstdMax = 12;     // zstd level 18, 24 MiB blocks
inline constexpr uint8_t clHighestModernLevel = 12;

enum class PackingMethod : uint8_t { Stored, Zlib, Bzip2, Ppm, Zstd };

// One row of the method table: everything a level code stands for. The
// table is the one home of these figures; the writers, the thread count and
// the front ends' level lists read them from here.
struct LevelEntry {
  uint8_t code;
  PackingMethod method;
  bool modern;         // written in the modern container, under its own signature
  int32_t blockSize;   // plain bytes per block of a new container
  int strength;        // zlib level, bzip2 block size (100 KB units), PPM order, zstd level
  int window;          // PPM model in MB, zstd window log; 0 for the others
  int64_t coderMemory; // working memory of one coder while it packs, bytes
  // zstd: the logs of its match finder's tables, 0 for the level's own.
  int chainLog = 0;
  int hashLog = 0;
};

// The row of `code`, or null for a code this version does not know.
const LevelEntry* FindLevel(uint8_t code);

// Plain bytes per block of a new container at `level`; 1,048,576 for a code
// the table does not know.
int32_t BlockSizeForLevel(uint8_t level);

// Compresses `length` bytes at `level` into a new `payload` (replaced).
// Fails (false, payload empty, storedSize untouched for length 0 else 0) for
// an empty input, a level the table does not know, a method error or an
// empty result.
// Never throws.
bool CompressBuffer(const uint8_t* data, int32_t length, uint8_t level, std::vector<uint8_t>& payload,
                    int32_t& storedSize);

// Decompresses a payload of `storedSize` bytes at `level` into a new `plain`
// buffer. `expectedSize` comes in as the block's plain size (never more is
// produced) and goes out as the number of bytes produced. Fails for an
// expected size of 0 or less, a level the table does not know, a damaged
// payload or an empty result; on failure `plain` is empty, except that with
// `ignoreErrors` a zlib or bzip2 output that was partly filled is kept (its
// size is the number of bytes produced). A zstd payload must be one frame,
// exactly `storedSize` bytes long, that declares `expectedSize` bytes of
// content: that is checked before anything is allocated. Never throws.
bool DecompressBuffer(const uint8_t* payload, int32_t storedSize, std::vector<uint8_t>& plain,
                      bool ignoreErrors, uint8_t level, int32_t& expectedSize);

// CRC-32 (reflected polynomial 0xEDB88320) with the register given by the
// caller (the container always starts from 0) and no final inversion.
// A null buffer or a length of 0 or less leaves the register unchanged.
// Crc32Update(0, "abc", 3) == 0xCA6598D0.
uint32_t Crc32Update(uint32_t crc, const void* data, int32_t length);

}  // namespace partexa
