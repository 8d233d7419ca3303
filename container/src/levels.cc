#include "partexa/container/levels.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "glue.h"

namespace partexa {

namespace {

struct PpmParams {
  int megabytes;
  int order;
};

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

bool IsZlib(uint8_t level) { return level == clZlibFast || level == clZlibNormal || level == clZlibMax; }
bool IsBzip2(uint8_t level) { return level == clBzip2Fast || level == clBzip2Normal || level == clBzip2Max; }
bool IsPpm(uint8_t level) { return level == clPpmNormal || level == clPpmMax || level == clPpmFast; }

int ZlibLevel(uint8_t level) { return level == clZlibFast ? 1 : level == clZlibNormal ? 5 : 9; }
int Bzip2BlockSize(uint8_t level) { return level == clBzip2Fast ? 2 : level == clBzip2Normal ? 6 : 9; }
PpmParams PpmFor(uint8_t level) {
  if (level == clPpmFast) return {10, 2};
  if (level == clPpmNormal) return {25, 5};
  return {100, 13};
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

}  // namespace

int32_t BlockSizeForLevel(uint8_t level) {
  switch (level) {
    case clZlibFast:
    case clPpmFast:
    case clBzip2Fast:
      return 524288;
    case clPpmMax:
    case clZlibMax:
    case clBzip2Max:
      return 1572864;
    default:
      return 1048576;
  }
}

bool CompressBuffer(const uint8_t* data, int32_t length, uint8_t level, std::vector<uint8_t>& payload,
                    int32_t& storedSize) {
  // The payload is built in place, reusing whatever capacity it has.
  payload.clear();
  if (length <= 0 || data == nullptr) return false;
  storedSize = 0;
  try {
    bool ok = false;
    if (level == clNone) {
      payload.assign(data, data + length);
      ok = true;
    } else if (IsZlib(level)) {
      ok = ZlibCompress(data, length, ZlibLevel(level), payload);
    } else if (IsBzip2(level)) {
      ok = Bzip2Compress(data, length, Bzip2BlockSize(level), payload);
    } else if (IsPpm(level)) {
      size_t cap = static_cast<size_t>(length) + static_cast<size_t>(length) / 20 + 50;
      if (cap <= 0x7FFFFFFF) {
        payload.assign(cap, 0);
        PpmParams p = PpmFor(level);
        int32_t n = container_glue::PpmCompressBlock(data, length, payload.data(), static_cast<int32_t>(cap),
                                                     p.megabytes, p.order);
        ok = n > 0 && static_cast<size_t>(n) <= cap;
        if (ok) payload.resize(static_cast<size_t>(n));
      }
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
  if (expectedSize <= 0 || level > clHighestLevel) return false;
  if (payload == nullptr || storedSize <= 0) {
    expectedSize = 0;
    return false;
  }
  try {
    if (level == clNone) {
      plain.assign(payload, payload + storedSize);
      expectedSize = storedSize;
      return true;
    }
    if (IsPpm(level)) {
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
    size_t produced = 0;
    bool ok = IsZlib(level) ? ZlibDecompress(payload, storedSize, expectedSize, plain, produced)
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
