// The extended piece-set header, for sets the classic 17-byte record cannot
// describe (a source of 2 GiB or more, a cut stream of 2 GiB or more, or a
// block above 7,340,032 bytes), and the one view of a set's header that the
// joiner, `test` and `info` work from, whichever record the set carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa {

// Why a file is not the first piece of a set, or what is wrong with the
// record it starts with. The kind travels from the reader to the front ends,
// which word it in their language (messages.h: HeaderProblemWording).
enum class HeaderFault : uint8_t {
  None,
  // Not the first piece of a set.
  TooShort,     // shorter than the classic record
  NoSignature,  // starts with neither record's signature
  NoPieces,     // a classic record that counts fewer than one piece
  // An extended record that fails its checks: the set is damaged.
  CutShort,         // the file ends inside the record
  SegmentCount,     // more segments than a record may list
  Checksum,         // its CRC-32 does not match
  Version,          // a version this program does not read (Value: the version)
  Reserved,         // a reserved bit or field is not zero
  SizeRange,        // a size of 2^62 or more
  ImpossibleSizes,  // a cut size of 0, or a block no longer than the record
  PieceCount,       // a piece count that the sizes do not give
  Flags,            // flags that do not agree with the sizes and segments
  SegmentSizes,     // a segment of impossible sizes (Value: its number, from 1)
  SegmentSums,      // segments that do not add up to the sizes
};
struct HeaderProblem {
  HeaderFault Fault = HeaderFault::None;
  uint64_t Value = 0;
  // A damaged record of a set, rather than a file that is no set at all.
  bool Damaged() const { return Fault >= HeaderFault::CutShort; }
};

// One container of a packed large set: the plain bytes it holds and its
// length in the cut stream. Two little-endian 64-bit fields.
struct ExtendedSegment {
  static constexpr int32_t kEncodedLength = 16;
  int64_t PlainSize = 0;
  int64_t StoredSize = 0;

  void EncodeTo(uint8_t out[kEncodedLength]) const;
  static ExtendedSegment DecodeFrom(const uint8_t in[kEncodedLength]);
  bool operator==(const ExtendedSegment&) const = default;
};

// The record at the start of the first piece of a large set (little-endian):
//   0  8  signature 89 'P' 'X' 'S' 'E' 'T' 0D 0A
//   8  2  version (1)
//  10  2  flags: bit 0 packed, bit 1 password; the other bits are reserved (0)
//  12  4  segment count (0 for a set stored as it is)
//  16  4  piece count
//  20  4  reserved (0)
//  24  8  source size
//  32  8  cut size (the bytes distributed over the pieces)
//  40  8  block size (every piece but the last is exactly this long)
//  48 16  per segment: plain size, stored size
//  ..  4  CRC-32 (ISO-HDLC, as zlib's crc32) of every byte before it
struct ExtendedPieceSetHeader {
  static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'X', 'S', 'E', 'T', 0x0D, 0x0A};
  static constexpr int32_t kFixedLength = 48;
  static constexpr int32_t kCrcLength = 4;
  static constexpr uint16_t kVersion = 1;
  static constexpr uint16_t kFlagPacked = 1;
  static constexpr uint16_t kFlagPassword = 2;
  // Segments hold at most 1 GiB of plain data each; this many cover 64 TiB.
  static constexpr uint32_t kMaxSegments = 65536;
  static constexpr int64_t kSegmentPlainLimit = int64_t{1} << 30;

  uint16_t Version = kVersion;
  bool Compressed = false;
  bool HasPassword = false;
  int32_t PieceCount = 0;
  int64_t SourceSize = 0;
  int64_t CutSize = 0;
  int64_t BlockSize = 0;
  std::vector<ExtendedSegment> Segments;

  // The bytes the record takes: the fixed part, the segments and the CRC.
  int64_t EncodedLength() const { return EncodedLengthFor(Segments.size()); }
  static int64_t EncodedLengthFor(std::size_t segments) {
    return kFixedLength + static_cast<int64_t>(segments) * ExtendedSegment::kEncodedLength + kCrcLength;
  }
  // The piece count a set of these sizes has: the record and the cut
  // stream, in blocks. Rounded up without adding a block first, so that
  // sizes near the readers' limit cannot overflow.
  static int64_t PiecesFor(int64_t cutSize, int64_t headerLength, int64_t blockSize) {
    return (cutSize + headerLength - 1) / blockSize + 1;
  }

  // Writes EncodedLength() bytes, the CRC included.
  void EncodeTo(uint8_t* out) const;
  std::vector<uint8_t> Encode() const;

  enum class Decoded { Ok, NotExtended, Short, Damaged };
  // True when `in` starts with the signature (needs 8 bytes).
  static bool HasSignature(const uint8_t* in, std::size_t available);
  // Decodes and checks the record from the `available` bytes at `in`.
  // NotExtended: no signature. Short: the record runs past `available`.
  // Damaged: a wrong CRC, an unknown version, a reserved bit or field that
  // is not zero, or sizes that cannot belong together; `fault` says which
  // (and for Short that it is cut short).
  static Decoded DecodeFrom(const uint8_t* in, std::size_t available, ExtendedPieceSetHeader& out,
                            HeaderProblem* fault = nullptr);
};


// When the splitter turns to the extended header and to segments: a source
// of `ExtendedFrom` bytes or more, packed in containers of at most
// `SegmentPlain` plain bytes each. Tests lower them to build large sets
// from small files; the program never changes them.
struct LargeSetLimits {
  int64_t ExtendedFrom = int64_t{1} << 31;
  int64_t SegmentPlain = ExtendedPieceSetHeader::kSegmentPlainLimit;
};
LargeSetLimits& CurrentLargeSetLimits();

// A set's header as the joiner uses it, from either record.
struct SetHeader {
  bool Extended = false;
  uint16_t Version = 0;        // extended only
  int32_t PieceCount = 0;
  int64_t SourceSize = 0;
  int64_t CutSize = 0;
  uint8_t Compressed = 0;
  uint8_t HasPassword = 0;
  int64_t Length = HeaderSize;  // bytes before the data in the first piece
  int64_t BlockSize = 0;        // extended only; 0 for a classic set (not recorded)
  std::vector<ExtendedSegment> Segments;  // extended packed sets only

  static SetHeader FromClassic(const PieceSetHeader& h);
  static SetHeader FromExtended(const ExtendedPieceSetHeader& h);
};

// Reads the header at the start of `firstPiece` (a file of `fileSize`
// bytes, read from its start). NotPieceSet when neither record is there or
// the classic one has no pieces; Damaged for an extended record that fails
// its checks. `problem` says which, for both.
enum class SetHeaderRead { Ok, NotPieceSet, Damaged };
class FileStream;
SetHeaderRead ReadSetHeader(FileStream& firstPiece, int64_t fileSize, SetHeader& header, HeaderProblem& problem);

}  // namespace partexa
