/*
 * Converts container headers and block records between memory and their little-endian byte layout,
 * and checks them before their numbers are used. ReadContainerInfo ties the parts together: it
 * decodes the header, decides whether the data is a container at all, validates the header and
 * then walks the chain of records. Impossible values throw, while a chain that merely stops early
 * is reported through flags along with the records found so far.
 */
#include "partexa/container/format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "chain.h"
#include "partexa/container/base_stream.h"
#include "partexa/container/levels.h"
#include "partexa/platform/coding.h"

namespace partexa {

// The version constant and the header field must agree bit for bit; changing only one of them
// stops the build.
static_assert(std::bit_cast<uint32_t>(kContainerVersion) == kClassicVersionField);

bool IsContainerSignature(const uint8_t* first4) {
  return std::equal(kContainerSignature.begin(), kContainerSignature.end(), first4) ||
         std::equal(kModernContainerSignature.begin(), kModernContainerSignature.end(), first4);
}

bool TPLXContainerHeader::HasSignature() const { return IsContainerSignature(signature.data()); }

// Signature and version are set as a pair. A level missing from the table gets the classic pair,
// and the level field itself is not touched.
void TPLXContainerHeader::SetSignature(uint8_t forLevel) {
  const LevelEntry* entry = FindLevel(forLevel);
  const bool modern = entry != nullptr && entry->modern;
  signature = modern ? kModernContainerSignature : kContainerSignature;
  version = modern ? kModernVersion : kClassicVersionField;
}

// A classic signature with level clNone counts as plain data. A modern header counts whatever its
// level, so a bad level there ends as an error in ValidateKind.
bool TPLXContainerHeader::DescribesContainer() const { return IsModern() || (HasSignature() && level != clNone); }

bool TPLXContainerHeader::LevelKnown() const {
  const LevelEntry* entry = FindLevel(level);
  // A classic level in a modern header, or the reverse, is as unknown as a code outside the table.
  return entry != nullptr && entry->modern == IsModern();
}

void TPLXContainerHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst, signature.data(), 4);
  StoreLE32s(dst + 4, blockSize);
  StoreLE32(dst + 8, checkCrc);
  StoreLE32s(dst + 12, blockCount);
  StoreLE32(dst + 16, version);
  dst[20] = level;
  dst[21] = reserved1;
  dst[22] = encrypted;
  // The layout has no padding, so the three single bytes before it put this 32-bit field at the
  // odd offset 23. DecodeFrom must use the same offsets.
  StoreLE32s(dst + 23, reservedSize);
  dst[27] = reserved2;
  std::memcpy(dst + 28, checkBlock.data(), kCheckBlockLength);
}

void TPLXContainerHeader::DecodeFrom(const uint8_t* src) {
  std::memcpy(signature.data(), src, 4);
  blockSize = LoadLE32s(src + 4);
  checkCrc = LoadLE32(src + 8);
  blockCount = LoadLE32s(src + 12);
  version = LoadLE32(src + 16);
  level = src[20];
  reserved1 = src[21];
  encrypted = src[22];
  reservedSize = LoadLE32s(src + 23);
  reserved2 = src[27];
  std::memcpy(checkBlock.data(), src + 28, kCheckBlockLength);
}

void TPLXBlockRecord::EncodeTo(uint8_t* dst) const {
  StoreLE32s(dst, storedSize);
  StoreLE32s(dst + 4, plainSize);
  StoreLE32(dst + 8, plainCrc);
  StoreLE32s(dst + 12, nextOffset);
}

void TPLXBlockRecord::DecodeFrom(const uint8_t* src) {
  storedSize = LoadLE32s(src);
  plainSize = LoadLE32s(src + 4);
  plainCrc = LoadLE32(src + 8);
  nextOffset = LoadLE32s(src + 12);
}

namespace container_detail {

int32_t ReadFully(ByteStream& s, void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t n = s.Read(p + done, count - done);
    // A short read is not the end of the stream; only zero or a negative result is.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void ValidateKind(const TPLXContainerHeader& h) {
  if (!h.IsModern()) return;
  if (h.version != kModernVersion) throw EPLXStreamError("TPLXStream.LoadHeaders - unknown container version.");
  if (!h.LevelKnown()) throw EPLXStreamError("TPLXStream.LoadHeaders - unknown packing method.");
}

void ValidateHeader(const TPLXContainerHeader& h, int64_t dataSize) {
  ValidateKind(h);
  if (h.blockSize < kMinBlockSize || h.blockSize > (h.IsModern() ? kMaxModernBlockSize : kMaxBlockSize))
    throw EPLXStreamError("TPLXStream.LoadHeaders - invalid block size.");
  if (h.blockCount < 0) throw EPLXStreamError("TPLXStream.LoadHeaders - invalid block count.");
  constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();
  // Summed in 64 bits because a reservedSize near the 32-bit limit would overflow. A first offset
  // equal to dataSize passes: 128 bytes with nothing reserved is a container without records.
  int64_t first = int64_t{kHeaderLength} + h.reservedSize;
  if (h.reservedSize < 0 || first + kRecordLength > kMaxOffset || first > dataSize)
    throw EPLXStreamError("TPLXStream.LoadHeaders - invalid reserved size.");
}

ChainWalk WalkChain(ByteStream& s, const TPLXContainerHeader& h, int64_t dataSize) {
  ChainWalk w;
  int64_t p = int64_t{kHeaderLength} + h.reservedSize;
  uint8_t raw[kRecordLength];
  // The vectors grow with the records really found, so a huge blockCount in a damaged header
  // reserves no memory.
  for (int32_t i = 0; i < h.blockCount; ++i) {
    if (dataSize - p < kRecordLength) {
      w.cutShort = true;
      w.cutAt = p;
      break;
    }
    // The cast loses nothing: ValidateHeader bounds the first offset, and later ones come from a
    // 32-bit link.
    s.Seek(static_cast<int32_t>(p), SeekOrigin::Beginning);
    if (ReadFully(s, raw, kRecordLength) != kRecordLength) {
      w.cutShort = true;
      w.cutAt = p;
      break;
    }
    TPLXBlockRecord r;
    r.DecodeFrom(raw);
    if (r.storedSize <= 0 || r.plainSize <= 0 || r.plainSize > h.blockSize)
      throw EPLXStreamError("TPLXStream.LoadHeaders - invalid block record.");
    // Whether a block is the last shows only when another record follows, so the full-size rule is
    // checked on the previous one.
    if (!w.records.empty() && w.records.back().plainSize != h.blockSize)
      throw EPLXStreamError("TPLXStream.LoadHeaders - invalid block record.");
    w.plainSize += r.plainSize;
    if (w.plainSize > std::numeric_limits<int32_t>::max())
      throw EPLXStreamError("TPLXStream.LoadHeaders - plain size too large.");
    int64_t payloadEnd = p + kRecordLength + r.storedSize;
    // With p = 128 and storedSize = 1000 the payload ends at 128 + 16 + 1000 = 1144. In a stream
    // of 5000 bytes a link of 1144 or 2000 is followed, while 1100 or 6000 is replaced by 1144 and
    // ends the walk.
    bool linkUsable = r.nextOffset >= payloadEnd && r.nextOffset <= dataSize;
    if (!linkUsable && payloadEnd <= std::numeric_limits<int32_t>::max())
      r.nextOffset = static_cast<int32_t>(payloadEnd);
    w.records.push_back(r);
    w.offsets.push_back(static_cast<uint32_t>(p));
    if (!linkUsable) {
      // An unusable link matters only if more records are due; on the last one it is simply
      // replaced.
      w.badLink = i + 1 < h.blockCount;
      break;
    }
    p = r.nextOffset;
  }
  return w;
}

}  // namespace container_detail

TPLXContainerInfo ReadContainerInfo(ByteStream& stream) {
  using namespace container_detail;
  TPLXContainerInfo info;
  int64_t saved = stream.Position();
  info.dataSize = stream.GetSize();
  // Stands for data that is no container, where plain and stored size are the same; a successful
  // walk overwrites it.
  info.plainSize = info.dataSize;
  if (info.dataSize >= kHeaderLength) {
    uint8_t raw[kHeaderLength];
    stream.Seek(0, SeekOrigin::Beginning);
    if (ReadFully(stream, raw, kHeaderLength) == kHeaderLength) {
      info.header.DecodeFrom(raw);
      if (info.header.DescribesContainer()) {
        // From here on bad values throw; they no longer make the data count as plain.
        ValidateHeader(info.header, info.dataSize);
        ChainWalk w = WalkChain(stream, info.header, info.dataSize);
        info.isContainer = true;
        info.records = std::move(w.records);
        info.offsets = std::move(w.offsets);
        info.plainSize = w.plainSize;
        info.chainShort = w.cutShort || w.badLink;
      }
    }
  }
  stream.SetPosition(saved);
  return info;
}

}  // namespace partexa
