#include "partexa/container/levels.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "glue.h"

namespace partexa {

namespace {

constexpr int64_t kMB = 1048576;
// The largest window a zstd frame in a block may ask for: the largest block
// a modern container holds (format.h, kMaxModernBlockSize).
constexpr int kMaxZstdWindowLog = 26;

// Indexed by level code. The classic rows are the classic levels' figures;
// the modern rows were chosen from measurements (docs/format.md, section 9).
constexpr std::array<LevelEntry, clHighestModernLevel + 1> kLevelTable = {{
    {clNone, PackingMethod::Stored, false, 1048576, 0, 0, 1 * kMB},
    {clZlibFast, PackingMethod::Zlib, false, 524288, 1, 0, 1 * kMB},
    {clZlibNormal, PackingMethod::Zlib, false, 1048576, 5, 0, 1 * kMB},
    {clPpmNormal, PackingMethod::Ppm, false, 1048576, 5, 25, 25 * kMB},
    {clPpmMax, PackingMethod::Ppm, false, 1572864, 13, 100, 100 * kMB},
    {clZlibMax, PackingMethod::Zlib, false, 1572864, 9, 0, 1 * kMB},
    {clPpmFast, PackingMethod::Ppm, false, 524288, 2, 10, 10 * kMB},
    {clBzip2Fast, PackingMethod::Bzip2, false, 524288, 2, 0, 8 * kMB},
    {clBzip2Normal, PackingMethod::Bzip2, false, 1048576, 6, 0, 8 * kMB},
    {clBzip2Max, PackingMethod::Bzip2, false, 1572864, 9, 0, 8 * kMB},
    // The window spans the whole block. The coder memory is zstd's own
    // tables for one block (1.2, 12.5 and 97 MB measured), with room to
    // spare. zstd-max's larger tables than level 18's own took 0.6 % off
    // the size for 2 % more time.
    {clZstdFast, PackingMethod::Zstd, true, 16 * 1048576, 3, 24, 2 * kMB},
    {clZstdNormal, PackingMethod::Zstd, true, 16 * 1048576, 9, 24, 16 * kMB},
    {clZstdMax, PackingMethod::Zstd, true, 24 * 1048576, 18, 25, 128 * kMB, 24, 23},
}};

constexpr bool TableIsIndexedByCode() {
  for (std::size_t i = 0; i < kLevelTable.size(); ++i)
    if (kLevelTable[i].code != i) return false;
  return true;
}
static_assert(TableIsIndexedByCode());

// The libraries' working memory (several MB for bzip2) comes in the same few
// sizes block after block. Asking the system afresh for every block costs a
// fault for every page; this keeps the blocks of each thread for the next
// block instead, handed out zero-filled as fresh memory would be.
class WorkMemory {
 public:
  WorkMemory() = default;
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;
  ~WorkMemory() {
    for (const Entry& e : entries_) std::free(e.ptr);
  }

  void* Take(size_t size) {
    for (Entry& e : entries_) {
      if (!e.inUse && e.size == size) {
        e.inUse = true;
        idle_ -= size;
        std::memset(e.ptr, 0, size);
        return e.ptr;
      }
    }
    void* p = std::calloc(1, size);
    if (p != nullptr) entries_.push_back(Entry{p, size, true});
    return p;
  }

  void Give(void* p) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].ptr != p) continue;
      if (idle_ + entries_[i].size > kMaxIdle) {
        std::free(p);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        entries_[i].inUse = false;
        idle_ += entries_[i].size;
      }
      return;
    }
  }

  static WorkMemory& ForThisThread() {
    thread_local WorkMemory memory;
    return memory;
  }

 private:
  struct Entry {
    void* ptr;
    size_t size;
    bool inUse;
  };
  static constexpr size_t kMaxIdle = size_t{24} << 20;  // covers bzip2's largest set
  std::vector<Entry> entries_;
  size_t idle_ = 0;
};

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size) {
  return static_cast<WorkMemory*>(opaque)->Take(static_cast<size_t>(items) * size);
}
void ZlibFree(voidpf opaque, voidpf p) { static_cast<WorkMemory*>(opaque)->Give(p); }
void* Bzip2Alloc(void* opaque, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return static_cast<WorkMemory*>(opaque)->Take(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void Bzip2Free(void* opaque, void* p) { static_cast<WorkMemory*>(opaque)->Give(p); }

void UseWorkMemory(z_stream& z) {
  z.zalloc = ZlibAlloc;
  z.zfree = ZlibFree;
  z.opaque = &WorkMemory::ForThisThread();
}
void UseWorkMemory(bz_stream& s) {
  s.bzalloc = Bzip2Alloc;
  s.bzfree = Bzip2Free;
  s.opaque = &WorkMemory::ForThisThread();
}

// Compression output: length + length / 10 + 12, up to a multiple of 256.
size_t CompressArea(int32_t length) {
  size_t n = static_cast<size_t>(length) + static_cast<size_t>(length) / 10 + 12;
  return (n + 255) / 256 * 256;
}

constexpr size_t kGrowStep = 256;

bool ZlibCompress(const uint8_t* data, int32_t length, int zlevel, std::vector<uint8_t>& out) {
  out.resize(CompressArea(length));
  z_stream z{};
  UseWorkMemory(z);
  if (deflateInit(&z, zlevel) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = false;
  for (;;) {
    int rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc < 0 && rc != Z_BUF_ERROR) break;
    if (z.avail_out == 0) {
      size_t used = out.size();
      out.resize(used + kGrowStep);
      z.next_out = out.data() + used;
      z.avail_out = static_cast<uInt>(kGrowStep);
    } else if (rc == Z_BUF_ERROR) {
      break;  // no progress with room left: cannot happen with all input given
    }
  }
  size_t total = z.total_out;
  deflateEnd(&z);
  if (!ok) return false;
  out.resize(total);
  return true;
}

// Inflates into exactly `expected` bytes at most. A stream that wants more
// room, asks for a dictionary, is damaged or stops before its end fails.
// Gives the number of bytes produced in `produced`.
bool ZlibDecompress(const uint8_t* payload, int32_t storedSize, int32_t expected, std::vector<uint8_t>& out,
                    size_t& produced) {
  out.resize(static_cast<size_t>(expected));
  produced = 0;
  z_stream z{};
  UseWorkMemory(z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(payload);
  z.avail_in = static_cast<uInt>(storedSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = false;
  for (;;) {
    uLong inBefore = z.total_in, outBefore = z.total_out;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK) break;  // errors, a dictionary request, no progress
    if (z.total_in == inBefore && z.total_out == outBefore) break;
  }
  produced = z.total_out;
  inflateEnd(&z);
  return ok;
}

bool Bzip2Compress(const uint8_t* data, int32_t length, int blockSize100k, std::vector<uint8_t>& out) {
  out.resize(CompressArea(length));
  bz_stream s{};
  UseWorkMemory(s);
  if (BZ2_bzCompressInit(&s, blockSize100k, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  s.avail_in = static_cast<unsigned>(length);
  s.next_out = reinterpret_cast<char*>(out.data());
  s.avail_out = static_cast<unsigned>(out.size());
  bool ok = false;
  for (;;) {
    int rc = BZ2_bzCompress(&s, BZ_FINISH);
    if (rc == BZ_STREAM_END) {
      ok = true;
      break;
    }
    if (rc < 0) break;
    if (s.avail_out != 0) break;  // unfinished with room left: give up rather than spin
    {
      size_t used = out.size();
      out.resize(used + kGrowStep);
      s.next_out = reinterpret_cast<char*>(out.data() + used);
      s.avail_out = static_cast<unsigned>(kGrowStep);
    }
  }
  size_t total = s.total_out_lo32;
  BZ2_bzCompressEnd(&s);
  if (!ok) return false;
  out.resize(total);
  return true;
}

bool Bzip2Decompress(const uint8_t* payload, int32_t storedSize, int32_t expected, std::vector<uint8_t>& out,
                     size_t& produced) {
  out.resize(static_cast<size_t>(expected));
  produced = 0;
  bz_stream s{};
  UseWorkMemory(s);
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(payload));
  s.avail_in = static_cast<unsigned>(storedSize);
  s.next_out = reinterpret_cast<char*>(out.data());
  s.avail_out = static_cast<unsigned>(out.size());
  bool ok = false;
  for (;;) {
    unsigned inBefore = s.total_in_lo32, outBefore = s.total_out_lo32;
    int rc = BZ2_bzDecompress(&s);
    if (rc == BZ_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != BZ_OK) break;
    if (s.total_in_lo32 == inBefore && s.total_out_lo32 == outBefore) break;
  }
  produced = s.total_out_lo32;
  BZ2_bzDecompressEnd(&s);
  return ok;
}

// zstd: one frame per block, with its content size in the frame header and
// no checksum of its own (the block record carries the CRC-32). A context
// is made for each block: its tables are set up afresh for every frame
// anyway, and nothing large outlives the block.
struct ZstdCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct ZstdDCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

bool ZstdCompress(const uint8_t* data, int32_t length, const LevelEntry& entry, std::vector<uint8_t>& out) {
  const std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return false;
  for (const auto& [param, value] : {std::pair{ZSTD_c_compressionLevel, entry.strength},
                                     std::pair{ZSTD_c_windowLog, entry.window}, std::pair{ZSTD_c_chainLog, entry.chainLog},
                                     std::pair{ZSTD_c_hashLog, entry.hashLog}, std::pair{ZSTD_c_contentSizeFlag, 1},
                                     std::pair{ZSTD_c_checksumFlag, 0}, std::pair{ZSTD_c_dictIDFlag, 0}}) {
    if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), param, value))) return false;
  }
  out.resize(ZSTD_compressBound(static_cast<size_t>(length)));
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data, static_cast<size_t>(length));
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}

// A zstd payload is hostile: it must be one frame that fills it exactly and
// declares `expected` bytes of content, which is checked before the output
// is allocated; the frame is then decoded into exactly that many bytes.
bool ZstdDecompress(const uint8_t* payload, int32_t storedSize, int32_t expected, std::vector<uint8_t>& out) {
  const auto stored = static_cast<size_t>(storedSize);
  if (ZSTD_getFrameContentSize(payload, stored) != static_cast<unsigned long long>(expected)) return false;
  if (ZSTD_findFrameCompressedSize(payload, stored) != stored) return false;
  const std::unique_ptr<ZSTD_DCtx, ZstdDCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kMaxZstdWindowLog)))
    return false;
  out.resize(static_cast<size_t>(expected));
  const size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), payload, stored);
  return !ZSTD_isError(n) && n == out.size();
}

}  // namespace

const LevelEntry* FindLevel(uint8_t code) { return code < kLevelTable.size() ? &kLevelTable[code] : nullptr; }

int32_t BlockSizeForLevel(uint8_t level) {
  const LevelEntry* entry = FindLevel(level);
  return entry ? entry->blockSize : 1048576;
}

bool CompressBuffer(const uint8_t* data, int32_t length, uint8_t level, std::vector<uint8_t>& payload,
                    int32_t& storedSize) {
  // The payload is built in place, reusing whatever capacity it has.
  payload.clear();
  if (length <= 0 || data == nullptr) return false;
  storedSize = 0;
  const LevelEntry* entry = FindLevel(level);
  if (entry == nullptr) return false;
  try {
    bool ok = false;
    switch (entry->method) {
      case PackingMethod::Stored:
        payload.assign(data, data + length);
        ok = true;
        break;
      case PackingMethod::Zlib:
        ok = ZlibCompress(data, length, entry->strength, payload);
        break;
      case PackingMethod::Bzip2:
        ok = Bzip2Compress(data, length, entry->strength, payload);
        break;
      case PackingMethod::Ppm: {
        size_t cap = static_cast<size_t>(length) + static_cast<size_t>(length) / 20 + 50;
        if (cap <= 0x7FFFFFFF) {
          payload.assign(cap, 0);
          int32_t n = container_glue::PpmCompressBlock(data, length, payload.data(), static_cast<int32_t>(cap),
                                                       entry->window, entry->strength);
          ok = n > 0 && static_cast<size_t>(n) <= cap;
          if (ok) payload.resize(static_cast<size_t>(n));
        }
        break;
      }
      case PackingMethod::Zstd:
        ok = ZstdCompress(data, length, *entry, payload);
        break;
    }
    if (!ok || payload.empty() || payload.size() > 0x7FFFFFFF) {
      payload.clear();
      return false;
    }
    storedSize = static_cast<int32_t>(payload.size());
    return true;
  } catch (...) {
    payload.clear();
    storedSize = 0;
    return false;
  }
}

bool DecompressBuffer(const uint8_t* payload, int32_t storedSize, std::vector<uint8_t>& plain,
                      bool ignoreErrors, uint8_t level, int32_t& expectedSize) {
  // The plain bytes are built in place, reusing whatever capacity it has.
  plain.clear();
  const LevelEntry* entry = FindLevel(level);
  if (expectedSize <= 0 || entry == nullptr) return false;
  if (payload == nullptr || storedSize <= 0) {
    expectedSize = 0;
    return false;
  }
  try {
    switch (entry->method) {
      case PackingMethod::Stored:
        plain.assign(payload, payload + storedSize);
        expectedSize = storedSize;
        return true;
      case PackingMethod::Ppm: {
        plain.assign(static_cast<size_t>(expectedSize), 0);
        int32_t n = container_glue::PpmDecompressBlock(payload, storedSize, plain.data(), expectedSize);
        if (n <= 0 || n > expectedSize) {
          expectedSize = 0;
          if (!ignoreErrors) plain.clear();
          return false;
        }
        plain.resize(static_cast<size_t>(n));
        expectedSize = n;
        return true;
      }
      case PackingMethod::Zstd:
        // A frame that fails gives nothing that could be kept.
        if (ZstdDecompress(payload, storedSize, expectedSize, plain)) return true;
        plain.clear();
        expectedSize = 0;
        return false;
      case PackingMethod::Zlib:
      case PackingMethod::Bzip2:
        break;
    }
    size_t produced = 0;
    bool ok = entry->method == PackingMethod::Zlib
                  ? ZlibDecompress(payload, storedSize, expectedSize, plain, produced)
                  : Bzip2Decompress(payload, storedSize, expectedSize, plain, produced);
    plain.resize(produced);
    expectedSize = static_cast<int32_t>(produced);
    if (ok && produced > 0) return true;
    if (!ignoreErrors) plain.clear();
    return false;
  } catch (...) {
    plain.clear();
    expectedSize = 0;
    return false;
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, int32_t length) {
  if (data == nullptr || length <= 0) return crc;
  // zlib's register is complemented on the way in and out; ours is not.
  return ~static_cast<uint32_t>(
      crc32_z(~static_cast<uLong>(crc) & 0xFFFFFFFFu, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}

}  // namespace partexa
