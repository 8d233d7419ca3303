// The header at the start of every recovery piece (NAME.R01, NAME.R02, ...).
// Little-endian; see docs/format.md, "Recovery pieces and checksum file".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "partexa/recovery/sha256.h"

namespace partexa::recovery {

inline constexpr std::array<uint8_t, 8> kRecoverySignature = {'P', 'X', 'R', 'E', 'C', 'O', 'V', 0x1A};
inline constexpr uint16_t kRecoveryVersion = 1;
// GF(2^8): at most 255 shards (data and recovery pieces) in one group.
inline constexpr int kMaxShards = 255;
// Every recovery piece lists the digest of every piece: the count is bounded
// so that a header stays a few MiB at most.
inline constexpr uint32_t kMaxDataPieces = 65535;
inline constexpr uint32_t kMaxRecoveryPieces = 65535;
inline constexpr uint64_t kMaxPieceSize = uint64_t{1} << 40;

struct RecoveryHeader {
  // The part before the digest lists; the whole length is EncodedLength().
  static constexpr std::size_t kFixedLength = 128;
  static constexpr std::size_t kDigestLength = 32;

  std::array<uint8_t, 16> SetId{};  // random, the same in every recovery piece of a set
  uint64_t SourceSize = 0;          // the file as the user had it
  uint64_t SetBytes = 0;            // the data pieces' file sizes added up
  uint64_t PieceSize = 0;           // every data piece but the last; the shard length
  uint32_t DataCount = 0;           // data pieces in the set
  uint32_t RecoveryCount = 0;       // recovery pieces in the set
  uint32_t Index = 0;               // this piece: NAME.R<Index>, 1..RecoveryCount
  uint32_t Group = 0;               // 0-based
  uint32_t GroupCount = 0;
  uint32_t GroupFirst = 0;          // 0-based index of the group's first data piece
  uint32_t GroupData = 0;           // k: data pieces in the group
  uint32_t GroupParity = 0;         // m: recovery pieces in the group
  uint32_t Row = 0;                 // 0..m-1: this piece's row of the code
  uint32_t StripeSize = 0;          // bytes per shard worked on at a time when written
  Digest SourceHash{};
  std::vector<Digest> DataHashes;      // DataCount: each data piece's whole file
  std::vector<Digest> RecoveryHashes;  // RecoveryCount: each recovery piece's payload

  static std::size_t EncodedLength(uint32_t dataCount, uint32_t recoveryCount) {
    return kFixedLength + kDigestLength * (std::size_t{dataCount} + recoveryCount + 1);
  }
  std::size_t EncodedLength() const { return EncodedLength(DataCount, RecoveryCount); }

  // `out` holds EncodedLength() bytes; the digest lists must have their counts.
  void EncodeTo(uint8_t* out) const;
  // Decodes exactly `size` bytes. nullopt (and the reason in `why`) when the
  // bytes are not a sound header of exactly that length.
  static std::optional<RecoveryHeader> DecodeFrom(const uint8_t* in, std::size_t size, std::string* why = nullptr);
  // From the first kFixedLength bytes: the whole header's length, or 0 when
  // they are not the start of a header this version reads.
  static std::size_t LengthFromPrefix(const uint8_t* in, std::size_t size);

  // The 0-based data pieces [first, first + count) of group g of G for D pieces.
  static uint32_t GroupStart(uint32_t dataCount, uint32_t groupCount, uint32_t group) {
    return static_cast<uint32_t>(uint64_t{dataCount} * group / groupCount);
  }
};

// A new random set identity (from the system's random source).
std::array<uint8_t, 16> NewSetId();

// Reads and checks the header at the start of a recovery piece; nullopt with
// the reason when the file does not start with a sound header.
std::optional<RecoveryHeader> ReadRecoveryHeader(const std::string& path, std::string* why = nullptr);

}  // namespace partexa::recovery
