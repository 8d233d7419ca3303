// One block of a modern container whose payload is the fuzzer's bytes: a
// hostile zstd frame is refused, or decodes to exactly the block's plain
// size; it never crashes, hangs, reads or writes out of bounds, or makes
// the decoder allocate more than the block. Input: byte 0 picks the level
// (and, in its top bit, ignore-errors), bytes 1-4 the block's plain size
// (up to 4 MiB: the top four bits pick the bound, 1 KiB to 4 MiB, so that
// most inputs ask for small blocks and run fast), bytes 5-8 its CRC-32; the
// rest is the payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "partexa/platform/coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa;
  constexpr size_t kControl = 9;
  if (size <= kControl || size > kControl + (1u << 16)) return 0;
  const uint8_t level = static_cast<uint8_t>(clZstdFast + (data[0] & 0x7F) % 3);
  const bool ignoreErrors = (data[0] & 0x80) != 0;
  const uint32_t sizeField = LoadLE32(data + 1);
  const uint32_t bound = 1u << (10 + (sizeField >> 28) % 13);
  const int32_t plainSize = 1 + static_cast<int32_t>((sizeField & 0x0FFFFFFF) % bound);
  const std::vector<uint8_t> payload(data + kControl, data + size);
  const auto stored = static_cast<int32_t>(payload.size());

  // The decoder alone: all of the block, or nothing.
  std::vector<uint8_t> plain;
  int32_t produced = plainSize;
  if (DecompressBuffer(payload.data(), stored, plain, ignoreErrors, level, produced)) {
    if (produced != plainSize || plain.size() != static_cast<size_t>(plainSize)) std::abort();
  } else if (!plain.empty() || plain.capacity() > static_cast<size_t>(plainSize)) {
    std::abort();
  }

  // The same payload as the one block of a sound container.
  TPLXContainerHeader h;
  h.SetSignature(level);
  h.level = level;
  h.blockSize = BlockSizeForLevel(level);
  h.blockCount = 1;
  TPLXBlockRecord r;
  r.storedSize = stored;
  r.plainSize = plainSize;
  r.plainCrc = LoadLE32(data + 5);
  r.nextOffset = TPLXContainerHeader::kEncodedLength + TPLXBlockRecord::kEncodedLength + stored;
  std::vector<uint8_t> bytes(static_cast<size_t>(r.nextOffset));
  h.EncodeTo(bytes.data());
  r.EncodeTo(bytes.data() + TPLXContainerHeader::kEncodedLength);
  std::copy(payload.begin(), payload.end(), bytes.begin() + r.nextOffset - stored);
  MemoryStream ms(std::move(bytes));
  try {
    TPLXStream s(&ms, false, "", clNone, 0);
    s.SetThreads(1);
    MemoryStream out;
    s.SaveToStream(&out, ignoreErrors);
    if (static_cast<int64_t>(out.Data().size()) != plainSize) std::abort();
  } catch (const EPLXStreamError&) {
  } catch (const StreamError&) {
  }
  return 0;
}
