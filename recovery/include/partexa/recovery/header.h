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
// The version written. Version 1 (read, never written now) records the
// SHA-256 of the whole source; version 2 records the source's digest in
// chunks, and only for a packed set (kFlagSourceDigest), since a raw set's
// data pieces are the source and their digests prove it.
inline constexpr uint16_t kRecoveryVersion = 2;
inline constexpr uint16_t kRecoveryVersion1 = 1;
// Version 2's flag: the source's digest (ChunkedSha256, sha256.h) is recorded.
inline constexpr uint16_t kFlagSourceDigest = 1;
// GF(2^8): at most 255 shards (data and recovery pieces) in one group.
inline constexpr int kMaxShards = 255;
// Every recovery piece lists the digest of every piece: the count is bounded
// so that a header stays a few MiB at most.
inline constexpr uint32_t kMaxDataPieces = 65535;
inline constexpr uint32_t kMaxRecoveryPieces = 65535;
inline constexpr uint64_t kMaxPieceSize = uint64_t{1} << 40;

// Why bytes are not a sound header, for a front end to word.
enum class HeaderFault {
  None,
  TooShort,      // the file is shorter than a header's fixed part
  NoSignature,   // not a recovery piece at all
  OtherVersion,  // a recovery piece of a format version this one does not read
  WrongLength,   // the length field disagrees with the counts, or with the file
  Checksum,      // the header's own SHA-256 does not match
  Fields,        // a field out of range, or fields that disagree
  Changed,       // the file changed while it was being read
  Unreadable,    // the file cannot be read (the reason is the system's)
};

// What the source's digest in a header is.
enum class SourceDigestForm {
  None,     // not recorded (version 2 without kFlagSourceDigest): the field is zero
  Whole,    // the SHA-256 of the whole source (version 1)
  Chunked,  // ChunkedSha256 of the source (version 2 with kFlagSourceDigest)
};

struct RecoveryHeader {
  // The part before the digest lists; the whole length is EncodedLength().
  static constexpr std::size_t kFixedLength = 128;
  static constexpr std::size_t kDigestLength = 32;

  uint16_t Version = kRecoveryVersion;
  uint16_t Flags = 0;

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
  Digest SourceHash{};              // as SourceForm() says
  std::vector<Digest> DataHashes;      // DataCount: each data piece's whole file
  std::vector<Digest> RecoveryHashes;  // RecoveryCount: each recovery piece's payload

  static std::size_t EncodedLength(uint32_t dataCount, uint32_t recoveryCount) {
    return kFixedLength + kDigestLength * (std::size_t{dataCount} + recoveryCount + 1);
  }
  std::size_t EncodedLength() const { return EncodedLength(DataCount, RecoveryCount); }
  SourceDigestForm SourceForm() const {
    if (Version == kRecoveryVersion1) return SourceDigestForm::Whole;
    return (Flags & kFlagSourceDigest) != 0 ? SourceDigestForm::Chunked : SourceDigestForm::None;
  }

  // `out` holds EncodedLength() bytes; the digest lists must have their counts.
  void EncodeTo(uint8_t* out) const;
  // Decodes exactly `size` bytes. nullopt (and the reason in `why` and
  // `fault`) when the bytes are not a sound header of exactly that length.
  static std::optional<RecoveryHeader> DecodeFrom(const uint8_t* in, std::size_t size, std::string* why = nullptr,
                                                  HeaderFault* fault = nullptr);
  // From the first kFixedLength bytes: the whole header's length, or 0 when
  // they are not the start of a header this version reads.
  static std::size_t LengthFromPrefix(const uint8_t* in, std::size_t size);
};

// A new random set identity (from the system's random source).
std::array<uint8_t, 16> NewSetId();

// Reads and checks the header at the start of a recovery piece; nullopt with
// the reason (in English, and as a fault) when the file does not start with
// a sound header.
std::optional<RecoveryHeader> ReadRecoveryHeader(const std::string& path, std::string* why = nullptr,
                                                 HeaderFault* fault = nullptr);

}  // namespace partexa::recovery
