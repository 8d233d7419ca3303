// The container file layout: the 128-byte header and the 16-byte block
// record, each with an explicit little-endian encoding, and a cheap reader
// of a container's header and block chain that decompresses nothing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "partexa/platform/stream.h"

namespace partexa {

inline constexpr int32_t kCheckBlockLength = 100;
// The first four bytes of every classic container: "AACS".
inline constexpr std::array<uint8_t, 4> kContainerSignature = {'A', 'A', 'C', 'S'};
// The first four bytes of a modern container (the zstd levels): "AACZ". A
// reader of the classic format takes it for no container at all.
inline constexpr std::array<uint8_t, 4> kModernContainerSignature = {'A', 'A', 'C', 'Z'};
// The version field of a classic container: float32 3.53, bytes 85 EB 61 40.
inline constexpr float kContainerVersion = 3.53f;
inline constexpr uint32_t kClassicVersionField = 0x4061EB85u;
// The version field of a modern container, a uint32 that readers check.
inline constexpr uint32_t kModernVersion = 1;
// Block sizes a reader accepts. The classic levels write 512 KB to 1.5 MB;
// much smaller blocks would let a small file demand a very large number of
// decoder runs (each of which has a fixed set-up cost), much larger ones
// very large buffers. The modern levels write 16 and 24 MiB.
inline constexpr int32_t kMinBlockSize = 65536;
inline constexpr int32_t kMaxBlockSize = 16 * 1048576;
inline constexpr int32_t kMaxModernBlockSize = 64 * 1048576;

// Whether four bytes are the signature of a container, classic or modern.
bool IsContainerSignature(const uint8_t* first4);

// The 128-byte header of both containers: the same fields at the same
// offsets, told apart by the signature.
class TPLXContainerHeader {
 public:
  static constexpr int32_t kEncodedLength = 128;

  std::array<uint8_t, 4> signature{};  // kContainerSignature or kModernContainerSignature
  int32_t blockSize = 0;
  uint32_t checkCrc = 0;
  int32_t blockCount = 0;
  uint32_t version = 0;  // kClassicVersionField (written, never read) or kModernVersion
  uint8_t level = 0;
  uint8_t reserved1 = 0;
  uint8_t encrypted = 0;  // any value other than 0 means encrypted
  int32_t reservedSize = 0;
  uint8_t reserved2 = 0;
  std::array<uint8_t, kCheckBlockLength> checkBlock{};

  // Either signature.
  bool HasSignature() const;
  bool IsModern() const { return signature == kModernContainerSignature; }
  // The signature and version field of a new container at `level`: modern
  // for a modern level, classic otherwise.
  void SetSignature(uint8_t level);
  // Whether the stream holds a container rather than plain data: either
  // signature, and for a classic one a level other than 0.
  bool DescribesContainer() const;
  // Whether the level names a method of this kind of container (a classic
  // container at a modern level decodes nothing, as any unknown level).
  bool LevelKnown() const;
  bool IsEncrypted() const { return encrypted != 0; }

  void EncodeTo(uint8_t* dst) const;  // kEncodedLength bytes
  void DecodeFrom(const uint8_t* src);
};

class TPLXBlockRecord {
 public:
  static constexpr int32_t kEncodedLength = 16;

  int32_t storedSize = 0;   // payload length after the record
  int32_t plainSize = 0;    // plain bytes held by the block
  uint32_t plainCrc = 0;    // Crc32Update of the plain bytes from 0
  int32_t nextOffset = 0;   // offset of the next record (or just past the payload)

  void EncodeTo(uint8_t* dst) const;  // kEncodedLength bytes
  void DecodeFrom(const uint8_t* src);
};

// What a data stream holds, as far as can be told without decoding payloads.
struct TPLXContainerInfo {
  bool isContainer = false;     // false: plain data (no signature, too short or level 0)
  int64_t dataSize = 0;         // size of the data stream
  TPLXContainerHeader header;   // as stored (valid when isContainer)
  std::vector<TPLXBlockRecord> records;
  std::vector<uint32_t> offsets;  // offset of each record
  int64_t plainSize = 0;        // sum of plainSize (the data size for plain data)
  // The stored blockCount is larger than the chain found: the chain ends
  // early (data stream cut short, or a link that does not lead forward).
  bool chainShort = false;
};

// Reads the header and follows the chain of block records without changing
// the stream (its position is restored) and without any password.
// Throws EPLXStreamError for a header or record that cannot be valid.
TPLXContainerInfo ReadContainerInfo(ByteStream& stream);

}  // namespace partexa
