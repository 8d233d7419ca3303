// Reading the container header and following the chain of block records,
// shared by the engine's loader and the cheap info reader.
#pragma once

#include <cstdint>
#include <vector>

#include "partexa/container/format.h"
#include "partexa/platform/stream.h"

namespace partexa::container_detail {

inline constexpr int32_t kHeaderLength = TPLXContainerHeader::kEncodedLength;
inline constexpr int32_t kRecordLength = TPLXBlockRecord::kEncodedLength;

// Reads as many bytes as the stream gives, up to count.
int32_t ReadFully(ByteStream& s, void* buffer, int32_t count);

// Throws EPLXStreamError for a modern header this version cannot read: a
// version other than kModernVersion, or a level that is not a modern one.
void ValidateKind(const TPLXContainerHeader& h);

// Throws EPLXStreamError for a header ValidateKind refuses, or a block size,
// block count or reserved size that no container can have in a data stream
// of `dataSize` bytes.
void ValidateHeader(const TPLXContainerHeader& h, int64_t dataSize);

struct ChainWalk {
  std::vector<TPLXBlockRecord> records;
  std::vector<uint32_t> offsets;
  int64_t plainSize = 0;
  // Fewer than 16 bytes were left where record `records.size()` was due.
  bool cutShort = false;
  int64_t cutAt = 0;
  // The chain ended at the last record found because its link does not lead
  // forward past its payload inside the data stream.
  bool badLink = false;
};

// Follows the chain from 128 + reservedSize. Each step moves forward, so the
// walk ends after at most dataSize / 17 records. Throws EPLXStreamError for
// a record that cannot be valid (sizes out of range, a short block that is
// not the last, plain data of 2 GiB or more). The last record found always
// has a link just past its payload when its stored one was not usable.
ChainWalk WalkChain(ByteStream& s, const TPLXContainerHeader& h, int64_t dataSize);

}  // namespace partexa::container_detail
